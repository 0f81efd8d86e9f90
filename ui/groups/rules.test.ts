import { describe, expect, it } from 'vitest'
import { canAddMembers, canOpenMemberProfile, creationMemberIds, generateGroupId, stripAvatarCount } from './rules'

describe('adding members', () => {
  it.each([
    // type, invite option, role, allowed
    ['Work', 'DisableApply', 'Member', true],
    ['Public', 'FreeAccess', 'Member', true],
    ['Public', 'NeedPermission', 'Admin', true],
    ['Public', 'NeedPermission', 'Owner', true],
    ['Public', 'NeedPermission', 'Member', false],
    ['Public', 'DisableApply', 'Owner', false],
    ['Meeting', 'FreeAccess', 'Owner', false],
    ['AVChatRoom', 'FreeAccess', 'Owner', false],
  ] as const)('%s group, invite %s, %s → %s', (type, inviteOption, role, allowed) => {
    expect(canAddMembers({ type, inviteOption }, role)).toBe(allowed)
  })
})

describe('member strip', () => {
  it.each([
    // "+" shown, role, avatars
    [true, 'Owner', 3],
    [false, 'Owner', 4],
    [true, 'Member', 4],
    [false, 'Member', 5],
    [true, 'Admin', 4],
  ] as const)('"+" %s as %s shows %i avatars', (addShown, role, count) => {
    expect(stripAvatarCount(addShown, role)).toBe(count)
  })
})

describe('opening a member profile', () => {
  it.each([
    ['Public', 'Member', 'Member', false, false],
    ['Public', 'Member', 'Admin', false, true],
    ['Public', 'Member', 'Owner', false, true],
    ['Public', 'Admin', 'Member', false, true],
    ['Public', '', 'Member', false, false],
    ['Public', 'Member', 'Member', true, true],
    ['Work', 'Member', 'Member', false, true],
  ] as const)('%s group, viewer %s, member %s, vip %s → %s', (type, role, memberRole, vip, allowed) => {
    expect(canOpenMemberProfile({ type }, role, { role: memberRole }, vip)).toBe(allowed)
  })
})

describe('creation helpers', () => {
  it('draws 7 to 11 digits without a leading zero, also at the ends of the random range', () => {
    expect(generateGroupId(7, 11, () => 0)).toBe('1000000')
    expect(generateGroupId(7, 11, () => 0.999999)).toBe('99999999999')
    for (let i = 0; i < 200; i++) expect(generateGroupId(7, 11)).toMatch(/^[1-9]\d{6,10}$/)
  })
  it('sends each chosen member once, trimmed, without the owner or blanks', () => {
    expect(creationMemberIds([' a ', 'b', 'a', 'owner', '', '  '], 'owner')).toEqual(['a', 'b'])
    expect(creationMemberIds([], 'owner')).toEqual([])
  })
})
