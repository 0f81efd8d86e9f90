import { describe, expect, it } from 'vitest'
import { customMessage, message } from '@/test-support/chatMessages'
import { listedMessages, messageShape } from './messageRules'

describe('list rules', () => {
  it('leaves out deleted messages, typing indicators and robot stop requests', () => {
    const list = [
      message({ ID: 'a' }),
      message({ ID: 'b', isDeleted: true }),
      customMessage({ businessID: 'user_typing_status', typingStatus: 1 }, { ID: 'c' }),
      customMessage({ chatbotPlugin: 2, src: 22, msgKey: 'k' }, { ID: 'd', flow: 'out' }),
      message({ ID: 'e', isRevoked: true }),
    ]
    expect(listedMessages(list).map((x) => x.ID)).toEqual(['a', 'e'])
  })
  it.each([
    [message({ type: 'groupTip', conversationType: 'GROUP' }), 'tip'],
    [customMessage({ businessID: 'group_create', opUser: 'a', content: '创建群组' }), 'tip'],
    [customMessage({ businessID: 1, actionType: 1 }, { conversationType: 'GROUP' }), 'tip'],
    [customMessage({ businessID: 1, actionType: 1 }), 'call'],
    [message({ isRevoked: true }), 'revoked'],
    [message({}), 'bubble'],
  ])('shape %#', (input, shape) => expect(messageShape(input)).toBe(shape))
})
