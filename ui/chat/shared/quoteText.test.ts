import { describe, expect, it } from 'vitest'
import { encryptMessage } from '@/chat/crypto'
import { quoteReferenceAbstract } from './quoteText'

describe('quote texts', () => {
  it.each([
    [{ messageAbstract: encryptMessage('quoted words'), messageType: 1 }, 'quoted words'],
    [{ messageAbstract: '', messageType: 3 }, '[图片]'],
    [{ messageAbstract: '', messageType: 4 }, '[音频]'],
    [{ messageAbstract: '', messageType: 42 }, '[消息]'],
    [{ messageAbstract: 'hi [KitEmoji_Smile]', messageType: 1 }, 'hi [微笑]'],
  ])('quote reference %#', (reply, expected) => {
    expect(quoteReferenceAbstract(reply)).toBe(expected)
  })
})
