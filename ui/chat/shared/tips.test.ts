import { describe, expect, it } from 'vitest'
import { rebuildShadowToRealMap } from '@/identity/identityLinks'
import { callText, groupTipText } from './tips'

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

  it('names a shadow without a nickname as a person reads its ID: a friend by the real ID, others without the prefix', () => {
    rebuildShadowToRealMap([{ userID: 'carol', friendCustomField: [{ key: 'VShadow', value: 'vs_00aa11bb22cc33dd' }] }])
    try {
      const join = { operationType: 1, userIDList: ['vs_00aa11bb22cc33dd', 'vs_99ee88ff77665544'], nickList: ['vs_00aa11bb22cc33dd', ''] }
      expect(groupTipText(join)).toBe('carol,99ee88ff7766... 加入群组')
      const renamed = { operationType: 6, operatorID: 'vs_99ee88ff77665544', operatorNick: 'vs_99ee88ff77665544', newGroupProfile: { name: 'X' } }
      expect(groupTipText(renamed)).toBe('99ee88ff7766... 修改群名为 X')
      // A shadow with a nickname of its own shows the nickname.
      expect(groupTipText({ operationType: 1, userIDList: ['vs_99ee88ff77665544'], nickList: ['Dee'] })).toBe('Dee 加入群组')
    } finally {
      rebuildShadowToRealMap([])
    }
  })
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
