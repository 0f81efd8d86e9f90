import { describe, expect, it } from 'vitest'
import { TYPES } from '@/chat-service'
import { fileSizeText, fitSize, readReceiptLabel, reactionUsersText, sendErrorText, voiceBarWidth, voiceLabel } from './format'
import type { ChatMessage } from './model'

describe('fileSizeText', () => {
  it.each([
    [0, '0 B'],
    [24, '24 B'],
    [1023, '1023 B'],
    [1024, '1.00Kb'],
    [1536, '1.50Kb'],
    [1048576, '1.00Mb'],
    [5 * 1048576 + 524288, '5.50Mb'],
  ])('%i bytes', (bytes, expected) => expect(fileSizeText(bytes)).toBe(expected))
})

describe('voice bar', () => {
  it.each([
    [80, 820, '80 " '],
    [0, 30, '1 " '],
    [undefined, 30, '1 " '],
  ])('%s seconds', (seconds, width, label) => {
    expect(voiceBarWidth(seconds)).toBe(width)
    expect(voiceLabel(seconds)).toBe(label)
  })
})

it('fits images into 300 x 300 keeping the aspect ratio', () => {
  expect(fitSize(1200, 600)).toEqual({ width: 300, height: 150 })
  expect(fitSize(100, 80)).toEqual({ width: 100, height: 80 })
  expect(fitSize(400, 1600)).toEqual({ width: 75, height: 300 })
})

const out = (patch: Partial<ChatMessage>): ChatMessage => ({
  ID: 'm', conversationID: 'C2Cbob', conversationType: 'C2C', type: TYPES.MSG_TEXT, flow: 'out',
  from: 'me', to: 'bob', time: 1, status: 'success', payload: {}, ...patch,
})
const on = { enabled: true, isGroup: false, roomLike: false, isCallSignal: false }

describe('readReceiptLabel', () => {
  it.each([
    ['one-to-one read', out({ isPeerRead: true }), on, '已读'],
    ['one-to-one unread', out({}), on, '未读'],
    ['one-to-one with receipt info', out({ needReadReceipt: true, readReceiptInfo: { isPeerRead: true } }), on, '已读'],
    ['group nobody read', out({ needReadReceipt: true, readReceiptInfo: { readCount: 0, unreadCount: 3 } }), { ...on, isGroup: true }, '未读'],
    ['group all read', out({ needReadReceipt: true, readReceiptInfo: { readCount: 3, unreadCount: 0 } }), { ...on, isGroup: true }, '全部已读'],
    ['group partly read', out({ needReadReceipt: true, readReceiptInfo: { readCount: 2, unreadCount: 1 } }), { ...on, isGroup: true }, '2人已读'],
    ['group without receipt request', out({}), { ...on, isGroup: true }, null],
    ['incoming', out({ flow: 'in' }), on, null],
    ['still sending', out({ status: 'unSend' }), on, null],
    ['risky', out({ hasRiskContent: true }), on, null],
    ['feature off', out({}), { ...on, enabled: false }, null],
  ])('%s', (_name, message, ctx, expected) => {
    expect(readReceiptLabel(message, ctx)?.text ?? null).toBe(expected)
  })
})

it('names reacting users, then counts from four on', () => {
  const users = [{ userID: 'a' }, { userID: 'bbbbbbbbbbbbbb' }, { userID: 'c', nick: 'Cat' }]
  expect(reactionUsersText(users, 3)).toBe('a,bbbbbbbbbb...,Cat')
  expect(reactionUsersText(users, 5)).toBe('a,bbbbbbbbbb...,Cat...等 5 人')
})

it.each([
  [{ code: 8001, message: 'too long' }, '消息长度超出限制,消息长度不要超过12K'],
  [{ code: 10017, message: 'muted' }, '您已被禁止聊天'],
  [{ code: 80004 }, '消息中图片存在敏感内容,发送失败'],
  [{ code: 10007, message: '您不是群成员' }, '您不是群成员'],
])('send error text %#', (error, expected) => expect(sendErrorText(error)).toBe(expected))
