import { describe, expect, it } from 'vitest'
import { TYPES } from '@/chat-service'
import { encryptMessage } from '@/chat/crypto'
import type { ChatMessage } from '../shared/model'
import { notificationBody } from './notificationBody'

const msg = (patch: Partial<ChatMessage>): ChatMessage => ({
  ID: 'm', conversationID: 'C2Cbob', conversationType: 'C2C', type: TYPES.MSG_TEXT, flow: 'in',
  from: 'bob', to: 'me', time: 1, status: 'success', payload: {}, ...patch,
})

describe('notification texts', () => {
  it.each([
    ['one-to-one text', msg({ nick: 'Bob', payload: { text: encryptMessage('are you there') } }), 'Bob: are you there'],
    ['group image', msg({ conversationType: 'GROUP', to: 'g1', type: TYPES.MSG_IMAGE }), '项目组: [图片]'],
    ['sticker', msg({ type: TYPES.MSG_FACE }), 'bob: [表情]'],
    ['location', msg({ type: TYPES.MSG_LOCATION }), 'bob: [位置]'],
  ])('notification body: %s', (_name, message, expected) => {
    expect(notificationBody(message, { groupName: '项目组', displayName: (id) => id })).toBe(expected)
  })
})
