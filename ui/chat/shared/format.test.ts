import { describe, expect, it } from 'vitest'
import { TYPES } from '@/chat-service/constants'
import { fileSizeText, fitSize, readReceiptLabel, reactionUsersText, sendErrorText, voiceBarWidth, voiceLabel } from './format'
import { callText, groupTipText } from './tips'
import { EMOJI_LIST, splitEmojiText } from './emoji'
import type { ChatMessage } from './model'

describe('fileSizeText', () => {
  it.each([
    [0, '0.00B'],
    [1023, '1023.00B'],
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

describe('groupTipText', () => {
  const m = (...nicks: string[]) => nicks.map((nick, i) => ({ userID: `u${i}`, nick }))
  it.each([
    [{ operationType: 1, userIDList: ['u1', 'u2'], nickList: ['Ann', ''] }, 'Ann,u2 加入群组'],
    [{ operationType: 2, memberList: m('Ann') }, '群成员：Ann 退出群组'],
    [{ operationType: 3, userIDList: ['u9'] }, '群成员：u9 被踢出群组'],
    [{ operationType: 4, memberList: m('一二三四五六七八九十十一十二') }, '群成员：一二三四五六七八九十十一... 成为管理员'],
    [{ operationType: 5, memberList: m('Ann') }, '群成员：Ann 被撤销管理员'],
    [{ operationType: 7, memberList: [{ userID: 'u1', nick: 'Ann', muteTime: 600 }] }, '群成员：Ann 被禁言'],
    [{ operationType: 7, memberList: [{ userID: 'u1', nick: 'Ann', muteTime: 0 }] }, '群成员：Ann 被取消禁言'],
    [{ operationType: 6, operatorID: 'boss', newGroupProfile: { muteAllMembers: true } }, '管理员 boss 开启全员禁言'],
    [{ operationType: 6, operatorID: 'boss', newGroupProfile: { name: '新名字' } }, 'boss 修改群名为 新名字'],
    [{ operationType: 6, operatorID: 'boss', newGroupProfile: { notification: '明天开会' } }, 'boss 把群公告修改为"明天开会"'],
    [{ operationType: 8, memberList: m('Ann') }, 'Ann 成为新的群主'],
    [{ operationType: 99 }, '[群提示消息]'],
  ])('%#', (payload, expected) => expect(groupTipText(payload)).toBe(expected))
})

describe('callText', () => {
  const data = (d: object) => JSON.stringify({ businessID: 'av_call', call_type: 1, ...d })
  const c2c = (sender: string) => ({ isGroup: false, myUserID: 'me', sender, displayName: (id: string) => id })
  const grp = (sender: string) => ({ ...c2c(sender), isGroup: true })
  it.each([
    ['start', { inviter: 'me', actionType: 1, data: data({}) }, c2c('me'), '发起通话'],
    ['start in group', { inviter: 'ann', actionType: 1, data: data({}) }, grp('ann'), 'ann 发起通话'],
    ['hang-up', { inviter: 'me', actionType: 1, data: data({ call_end: 3725 }) }, c2c('me'), '通话时长：01:02:05'],
    ['hang-up in group', { inviter: 'me', actionType: 1, data: data({ call_end: 5 }) }, grp('me'), '通话结束'],
    ['switch to audio', { inviter: 'me', actionType: 1, data: data({ data: { cmd: 'switchToAudio' } }) }, c2c('me'), '切换语音通话'],
    ['caller cancelled', { inviter: 'me', actionType: 2, data: data({}) }, c2c('me'), '已取消'],
    ['callee sees cancel', { inviter: 'bob', actionType: 2, data: data({}) }, c2c('bob'), '对方已取消'],
    ['answered', { inviter: 'me', actionType: 3, data: data({}) }, c2c('bob'), '已接听'],
    ['busy, caller', { inviter: 'me', actionType: 4, data: data({ line_busy: 'line_busy' }) }, c2c('bob'), '对方忙线中'],
    ['busy, callee', { inviter: 'bob', actionType: 4, data: data({ line_busy: 'line_busy' }) }, c2c('me'), '忙线无应答'],
    ['declined, caller', { inviter: 'me', actionType: 4, data: data({}) }, c2c('bob'), '对方已拒绝'],
    ['declined, callee', { inviter: 'bob', actionType: 4, data: data({}) }, c2c('me'), '已拒绝'],
    ['declined in group', { inviter: 'me', actionType: 4, data: data({}) }, grp('bob'), 'bob 拒绝通话'],
    ['no answer, caller', { inviter: 'me', actionType: 5, data: data({}) }, c2c('me'), '对方无应答'],
    ['no answer, callee', { inviter: 'bob', actionType: 5, data: data({}) }, c2c('bob'), '超时无应答'],
    ['no answer in group', { inviter: 'me', actionType: 5, inviteeList: ['a', 'b'], data: data({}) }, grp('me'), 'a、b 无应答'],
  ])('%s', (_name, info, ctx, expected) => expect(callText(info, ctx)).toBe(expected))
})

describe('emoji set', () => {
  it('has 62 emoji with codes, names and indexed files', () => {
    expect(EMOJI_LIST).toHaveLength(62)
    expect(EMOJI_LIST[6]).toMatchObject({ code: '[KitEmoji_Smile]', name: '[微笑]', file: 'emoji_6@2x.png' })
    expect(EMOJI_LIST[61]).toMatchObject({ code: '[KitEmoji_Like]', name: '[赞]' })
  })
  it('splits text at codes and at Chinese or English names, leaving unknown brackets', () => {
    const pieces = splitEmojiText('a[KitEmoji_Smile]b[微笑][Like][不存在]')
    expect(pieces.map((p) => (p.kind === 'emoji' ? `<${p.emoji.index}>` : p.text))).toEqual(['a', '<6>', 'b', '<6>', '<61>', '[不存在]'])
  })
})
