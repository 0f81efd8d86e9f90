import { describe, expect, it } from 'vitest'
import { TYPES } from '@/chat-service'
import { encryptMessage } from '@/chat/crypto'
import { mergedAbstractLine, mergedAbstractList, mergedTitle } from './merged'
import type { ChatMessage } from './model'

describe('mergedAbstractLine', () => {
  it.each([
    ['bracketed label after a name stays', 'Ann: [图片]', 'Ann: [图片]'],
    ['wholly bracketed line stays', '[聊天记录]', '[聊天记录]'],
    ['ciphertext after ": " is decrypted', `Ann: ${encryptMessage('hello there')}`, 'Ann: hello there'],
    ['full-width colon', `安妮：${encryptMessage('你好 hi')}`, '安妮：你好 hi'],
    ['undecryptable Base64 shows the encrypted label', 'Ann: QUJDREVGR0hJSktMTU5PUFFSU1RVVldY', 'Ann: [加密消息]'],
    ['short plain Latin text stays', 'Ann: okay', 'Ann: okay'],
    ['line without a separator stays', 'just words', 'just words'],
    ['emoji codes become names', 'Ann: hi [KitEmoji_Like]', 'Ann: hi [赞]'],
  ])('%s', (_name, line, expected) => {
    expect(mergedAbstractLine(line)).toBe(expected)
  })
})

const msg = (patch: Partial<ChatMessage>): ChatMessage => ({
  ID: 'm', conversationID: 'C2Cbob', conversationType: 'C2C', type: TYPES.MSG_TEXT, flow: 'in',
  from: 'bob', to: 'me', time: 1, status: 'success', payload: {}, ...patch,
})

describe('merged forward content', () => {
  const messages = [
    msg({ nick: 'Bob', payload: { text: 'abcdefghijklmnopqrstuvwxyz' } }),
    msg({ from: 'me', nick: '', type: TYPES.MSG_IMAGE }),
    msg({ nick: 'Bob', type: TYPES.MSG_AUDIO }),
  ]
  it('lists senders and the first 20 characters of texts', () => {
    expect(mergedAbstractList(messages)).toEqual(['Bob: abcdefghijklmnopqrst', 'me: [图片]', 'Bob: [音频]'])
  })
  it('titles one-to-one and group histories', () => {
    expect(mergedTitle(messages, false, 'Bob')).toBe('Bob 和 Bob 的聊天记录')
    expect(mergedTitle(messages, true, '')).toBe('群聊的聊天记录')
  })
})
