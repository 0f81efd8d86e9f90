import { beforeEach, describe, expect, it, vi } from 'vitest'
import { engine, resetEngine } from '@/test-support/identityEngineFake'
import { signedInAs, withTwoIdentities } from '@/test-support/friendFakes'

vi.mock('@/chat-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/chat-service')>()),
  ...(await import('@/test-support/identityEngineFake')).fakes,
}))

const identity = await import('./index')
const { getLoginInfo, patchLoginInfo } = await import('@/session')

beforeEach(() => {
  localStorage.clear()
  resetEngine('alice')
  identity.rebuildShadowToRealMap([])
})

describe('shadowToRealMap and displayed IDs', () => {
  it('reads the "VShadow" link in every form a friend entry carries it', () => {
    identity.rebuildShadowToRealMap([
      { userID: 'bob', friendCustomField: [{ key: 'VShadow', value: 'vs_b' }] },
      { profile: { userID: 'carl', friendCustomField: [{ Key: 'VShadow', Value: 'vs_c' }] } },
      { userID: 'dora', friendCustomFriend: [{ key: 'Other', value: 'x' }, { key: 'VShadow', value: '' }, { key: 'VShadow', value: 'vs_d' }] },
      { userID: 'eve', friendCustomInfo: { VShadow: 'vs_e' } },
      { userID: 'vs_fake', friendCustomField: [{ key: 'VShadow', value: 'vs_f' }] },
      { userID: 'gina', friendCustomField: [{ key: 'VShadow', value: 'vs_b' }] },
      { userID: '', friendCustomField: [{ key: 'VShadow', value: 'vs_h' }] },
    ])
    expect(['vs_b', 'vs_c', 'vs_d', 'vs_e', 'vs_f', 'vs_h', ''].map(identity.lookupRealUserId)).toEqual([
      'gina', // a later friend with the same shadow replaces the earlier one
      'carl',
      'dora',
      'eve',
      '', // a friend whose own ID is a shadow ID contributes nothing
      '',
      '',
    ])
  })

  it('a rebuild starts from an empty map', () => {
    identity.rebuildShadowToRealMap([{ userID: 'bob', friendCustomField: [{ key: 'VShadow', value: 'vs_b' }] }])
    identity.rebuildShadowToRealMap([])
    expect(identity.lookupRealUserId('vs_b')).toBe('')
  })

  it.each([
    ['', ''],
    ['bob', 'bob'],
    ['vs_b', 'bob'],
    ['vs_unknown', 'unknown'],
  ])('displayUserId(%j) is %j', (id, shown) => {
    identity.rebuildShadowToRealMap([{ userID: 'bob', friendCustomField: [{ key: 'VShadow', value: 'vs_b' }] }])
    expect(identity.displayUserId(id)).toBe(shown)
  })

  it('withoutShadowIds drops empty and shadow IDs', () => {
    expect(identity.withoutShadowIds(['a', '', 'vs_b', 'c', undefined])).toEqual(['a', 'c'])
  })

  it.each<[string, unknown, boolean]>([
    ['relation both ways', { successUserIDList: [{ relation: 'both_way' }] }, true],
    ['a result code both ways', [{ resultCode: 'CheckResult_Type_BothWay' }], true],
    ['one way', { successUserIDList: [{ relation: 'a_with_b' }] }, false],
    ['an empty answer', {}, false],
  ])('isBothWayFriend reads %s', async (_n, data, expected) => {
    const { KitFriendService } = await import('@/chat-service')
    vi.mocked(KitFriendService.checkFriend).mockResolvedValueOnce({ code: 0, data } as never)
    expect(await identity.isBothWayFriend('bob')).toBe(expected)
  })

  it('isBothWayFriend is false on failure and for an empty ID', async () => {
    const { KitFriendService } = await import('@/chat-service')
    vi.mocked(KitFriendService.checkFriend).mockRejectedValueOnce(new Error('down'))
    expect(await identity.isBothWayFriend('bob')).toBe(false)
    expect(await identity.isBothWayFriend('')).toBe(false)
  })
})

describe('the VIP group list', () => {
  const entry = (group_id: string, role: string) => ({ group_id, role, vip_enabled: true, vip_status: 0 })

  it.each<[string, Record<string, unknown> | null, boolean]>([
    ['a listed group', { group_id: 'g', vip_enabled: true, vip_status: 0 }, true],
    ['a group without status fields', { group_id: 'g' }, true],
    ['status 2', { group_id: 'g', vip_status: 2 }, false],
    ['status "2"', { group_id: 'g', vip_status: '2' }, false],
    ['VIP disabled', { group_id: 'g', vip_enabled: false }, false],
    ['no entry', null, false],
  ])('isVipGroupId for %s', (_n, e, expected) => {
    signedInAs('alice', { vipGroups: e ? [e as never] : [] })
    expect(identity.isVipGroupId('g')).toBe(expected)
    expect(identity.isVipGroupId('')).toBe(false)
  })

  it('adds a group once and never changes the role of a listed one', () => {
    signedInAs('alice', { vipGroups: [entry('g1', 'member'), { group_id: '' } as never] })
    identity.addOwnerGroup('g1')
    identity.addOwnerGroup('g2')
    identity.addMemberGroup('g2')
    identity.addOwnerGroup('')
    expect(getLoginInfo()?.vipGroups).toEqual([entry('g1', 'member'), entry('g2', 'owner')])
  })

  it('adds nothing without a session record', () => {
    localStorage.clear()
    identity.addOwnerGroup('g')
    expect(getLoginInfo()).toBeNull()
  })

  it('merges the joined groups that carry the owner real ID, in either field form', async () => {
    withTwoIdentities('alice', { vipGroups: [entry('known', 'owner')] })
    engine.groupList = [
      { groupID: 'known', groupCustomField: [{ key: 'mv_owner_real', value: 'x' }] },
      { groupID: 'listed', groupCustomField: [{ key: 'mv_owner_real', value: 'olga' }] },
      { groupID: 'object', customInfo: { mv_owner_real: 'owen' } },
      { groupID: 'plain', groupCustomField: [{ key: 'topic', value: 'x' }] },
    ]
    await identity.mergeJoinedVipGroups()
    expect(getLoginInfo()?.vipGroups).toEqual([entry('known', 'owner'), entry('listed', 'member'), entry('object', 'member')])
  })

  it('keeps the list when the group list cannot be read', async () => {
    withTwoIdentities('alice', { vipGroups: [entry('known', 'owner')] })
    const { KitChatEngine } = await import('@/chat-service')
    vi.mocked(KitChatEngine.chat.getGroupList).mockRejectedValueOnce(new Error('down'))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await identity.mergeJoinedVipGroups()
    expect(warn).toHaveBeenCalledWith('[VIP] mergeJoinedVipGroups:', expect.any(Error))
    expect(getLoginInfo()?.vipGroups).toEqual([entry('known', 'owner')])
  })

  it('gives up on a client that never gets ready', async () => {
    vi.useFakeTimers()
    try {
      withTwoIdentities('alice', { vipGroups: [] })
      engine.ready = false
      engine.groupList = [{ groupID: 'listed', groupCustomField: [{ key: 'mv_owner_real', value: 'olga' }] }]
      const merged = identity.mergeJoinedVipGroups()
      await vi.advanceTimersByTimeAsync(24 * 150)
      await merged
      expect(getLoginInfo()?.vipGroups).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('names an owned shadow member by its real user ID, else by the fallback', () => {
    signedInAs('alice', { ownedGroupMembers: [{ group_id: 'g', im_user_id: 'vs_b', real_user_id: 'bob' }] })
    expect(identity.displayNameForOwnedMember('g', 'vs_b', 'Nick')).toBe('bob')
    expect(identity.displayNameForOwnedMember('other', 'vs_b', 'Nick')).toBe('Nick')
    expect(identity.displayNameForOwnedMember('g', 'vs_c', '')).toBe('vs_c')
  })

  it('mergeBackendGroups adds owned and joined groups', () => {
    signedInAs('alice', { vipGroups: [] })
    identity.mergeBackendGroups([{ group_id: 'a', is_owner: 1 }, { group_id: 'b', is_owner: false }, { group_id: '' }])
    expect(getLoginInfo()?.vipGroups).toEqual([entry('a', 'owner'), entry('b', 'member')])
  })
})

describe('the real-user profile cache', () => {
  const events = () => {
    const seen = vi.fn()
    window.addEventListener(identity.REAL_USER_AVATAR_UPDATED, seen)
    return seen
  }

  it.each<[string, Record<string, unknown> | null, { avatar?: string; nick?: string }, boolean]>([
    ['a new avatar and nickname', { userID: 'alice', avatar: 'a2.png', nick: 'Al' }, { avatar: 'a2.png', nick: 'Al' }, true],
    ['an empty nickname empties it', { userID: 'alice', nick: '' }, { avatar: 'a1.png', nick: '' }, true],
    ['an empty avatar keeps the cached one', { userID: 'alice', avatar: '', nick: 'Alice' }, { avatar: 'a1.png', nick: 'Alice' }, false],
    ['another user changes nothing', { userID: 'bob', avatar: 'b.png', nick: 'Bob' }, { avatar: 'a1.png', nick: 'Alice' }, false],
    ['a shadow profile changes nothing', { userID: 'vs_alice', avatar: 's.png' }, { avatar: 'a1.png', nick: 'Alice' }, false],
    ['nothing given', null, { avatar: 'a1.png', nick: 'Alice' }, false],
  ])('updateRealUserProfile: %s', (_n, profile, cached, dispatched) => {
    withTwoIdentities('alice')
    identity.updateRealUserProfile({ userID: 'alice', avatar: 'a1.png', nick: 'Alice' })
    const seen = events()
    identity.updateRealUserProfile(profile as never)
    window.removeEventListener(identity.REAL_USER_AVATAR_UPDATED, seen)
    expect(identity.readRealUserProfileCache()).toEqual(cached)
    expect(seen).toHaveBeenCalledTimes(dispatched ? 1 : 0)
    expect(JSON.parse(localStorage.getItem('morvalen_real_user_profile')!)).toMatchObject(cached)
  })

  it('unreadable stored text is an empty cache', () => {
    localStorage.setItem('morvalen_real_user_profile', '{oops')
    expect(identity.readRealUserProfileCache()).toEqual({})
    expect(identity.getRealUserAvatar()).toBe('')
  })

  it("another account's cache is not shown after a new login", () => {
    signedInAs('alice')
    identity.updateRealUserProfile({ userID: 'alice', avatar: 'a.png', nick: 'Alice' })
    signedInAs('bob')
    expect(identity.getRealUserNick()).toBe('')
    expect(identity.getDisplayAvatar('b.png')).toBe('b.png')
  })

  it.each<[string, 'real' | 'shadow', string, string | undefined, string]>([
    ['the cache wins', 'real', 'cached.png', 'own.png', 'cached.png'],
    ['the fallback while real', 'real', '', 'own.png', 'own.png'],
    ['the default while real without a fallback', 'real', '', undefined, identity.DEFAULT_AVATAR_URL],
    ['the default while the shadow is named', 'shadow', '', 'own.png', identity.DEFAULT_AVATAR_URL],
  ])('getDisplayAvatar: %s', (_n, kind, cachedAvatar, fallback, shown) => {
    withTwoIdentities('alice')
    if (cachedAvatar) identity.updateRealUserProfile({ userID: 'alice', avatar: cachedAvatar })
    if (kind === 'shadow') patchLoginInfo({ identityType: 'shadow', userID: 'vs_alice' })
    expect(identity.getDisplayAvatar(fallback)).toBe(shown)
  })

  it('captures the real profile before the shadow signs in, fetching it when the store has no avatar', async () => {
    withTwoIdentities('alice')
    engine.userProfile = { userID: 'alice', nick: 'Alice', avatar: '' }
    const { KitUserService } = await import('@/chat-service')
    vi.mocked(KitUserService.getUserProfile).mockResolvedValueOnce({ code: 0, data: { userID: 'alice', nick: 'Alice', avatar: 'fetched.png' } } as never)
    await identity.captureRealUserProfile()
    expect(identity.readRealUserProfileCache()).toEqual({ avatar: 'fetched.png', nick: 'Alice' })
  })

  it('captures and refreshes nothing while the record names the shadow', async () => {
    withTwoIdentities('alice', { identityType: 'shadow', userID: 'vs_alice' })
    engine.userProfile = { userID: 'alice', nick: 'Alice', avatar: 'a.png' }
    await identity.captureRealUserProfile()
    await identity.refreshRealUserProfile()
    expect(identity.readRealUserProfileCache()).toEqual({})
  })
})
