import { describe, expect, it } from 'vitest'
import { friendResultText, isFriendResultSuccess, readAddResult } from './friendResult'

describe('friend application results', () => {
  it.each<[number, string, string, boolean]>([
    [0, '', '已添加对方为好友', true],
    [0, 'Friend_Exist', '已添加对方为好友', true],
    [30539, '', '申请已提交，等待对方同意！', true],
    [30015, '', '你们已经是好友', true],
    [30010, 'Err_SNS_FriendAdd_Friend_Exist', '你们已经是好友', false],
    [30516, 'peer refuses', '对方拒绝添加好友', false],
    [38005, 'not authorised', '请通过Morvalen号搜索添加好友', false],
    [31000, 'service says no', 'service says no', false],
    [31000, '', '添加失败(31000)', false],
  ])('code %i with message %j reads %j', (code, message, text, success) => {
    expect(friendResultText(code, message)).toBe(text)
    expect(isFriendResultSuccess(code)).toBe(success)
  })

  it.each<[string, unknown, { code: number; message: string }]>([
    ['data first', { code: 0, data: { code: 30539, message: 'wait' }, message: 'outer' }, { code: 30539, message: 'wait' }],
    ['top level', { code: 30516, message: 'no' }, { code: 30516, message: 'no' }],
    ['result fields', { data: { resultCode: 30015, resultInfo: 'exists' } }, { code: 30015, message: 'exists' }],
    ['top-level result fields', { resultCode: '38005', resultInfo: 'x' }, { code: 38005, message: 'x' }],
    ['nothing', {}, { code: 0, message: '' }],
  ])('reads the code and message: %s', (_name, result, expected) => {
    expect(readAddResult(result)).toEqual(expected)
  })
})
