import { describe, expect, it } from 'vitest'
import { customMessage, message, robotAnswer } from '@/test-support/chatMessages'
import { menuEntries } from './messageActions'

describe('message menu entries', () => {
  it.each([
    ['incoming text offers no revoke', message({}), false, ['copy', 'delete', 'forward', 'quote', 'multiSelect']],
    ['own text', message({ flow: 'out' }), false, ['copy', 'revoke', 'delete', 'forward', 'quote', 'multiSelect']],
    ['own text still sending', message({ flow: 'out', status: 'unSend' }), false, ['copy']],
    ['file still sending', message({ type: 'file', flow: 'out', status: 'unSend' }), false, ['open']],
    ['voice', message({ type: 'audio' }), false, ['delete', 'forward', 'quote', 'convert', 'multiSelect']],
    ['call record has no quote', customMessage({ businessID: 1, actionType: 1 }), false, ['delete', 'forward', 'multiSelect']],
    ['risky message has no menu', message({ hasRiskContent: true }), false, []],
    ['robot conversation: copy, delete, forward only', robotAnswer({ chunks: 'hi', isFinished: 1 }), true, ['copy', 'delete', 'forward']],
  ])('%s', (_name, message, robot, expected) => {
    expect(menuEntries(message, robot)).toEqual(expected)
  })
})
