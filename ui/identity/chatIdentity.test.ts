import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { engine, resetEngine } from '@/test-support/identityEngineFake'
import { clearToasts, signedInAs, toasts, withTwoIdentities } from '@/test-support/friendFakes'
import type { LoginInfo } from '@/session'

vi.mock('@/chat-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/chat-service')>()),
  ...(await import('@/test-support/identityEngineFake')).fakes,
}))

const identity = await import('./index')
const { getLoginInfo, saveLoginInfo } = await import('@/session')

const VIP_GROUPS = [
  { group_id: 'vipA', role: 'owner', vip_enabled: true, vip_status: 0 },
  { group_id: 'vipB', role: 'member', vip_enabled: true, vip_status: 0 },
  { group_id: 'paused', role: 'owner', vip_enabled: true, vip_status: 2 },
  { group_id: 'disabled', role: 'owner', vip_enabled: false, vip_status: 0 },
]

const REAL: Partial<LoginInfo> = { realUserSig: 'real-sig', userSig: 'real-sig', vipGroups: VIP_GROUPS }
const SHADOW_IN_A: Partial<LoginInfo> = {
  ...REAL,
  userID: 'vs_alice',
  userSig: 'shadow-sig',
  identityType: 'shadow',
  activeGroupId: 'vipA',
  activeVipGroupId: 'vipA',
  vipContextGroupId: 'vipA',
}
type Start = 'real' | 'shadowInA' | 'single'

function start(state: Start, extra: Partial<LoginInfo> = {}): void {
  if (state === 'single') signedInAs('alice', { vipGroups: VIP_GROUPS, ...extra })
  else withTwoIdentities('alice', { ...(state === 'real' ? REAL : SHADOW_IN_A), ...extra })
  resetEngine(getLoginInfo()!.userID)
}

const CONTEXT_FIELDS = ['identityType', 'userID', 'activeGroupId', 'activeVipGroupId', 'vipContextGroupId'] as const
const recordContext = () => Object.fromEntries(CONTEXT_FIELDS.map((f) => [f, getLoginInfo()?.[f]]))
const realRecord = { identityType: 'real', userID: 'alice', activeGroupId: undefined, activeVipGroupId: undefined, vipContextGroupId: undefined }
const shadowIn = (g: string) => ({ identityType: 'shadow', userID: 'vs_alice', activeGroupId: g, activeVipGroupId: g, vipContextGroupId: g })
const SECURE = 'success: 您已经进入安全加密模式'

let notices: Array<{ switching: boolean; silent: boolean }> = []
let stopListening: () => void = () => undefined

beforeEach(async () => {
  localStorage.clear()
  clearToasts()
  vi.clearAllMocks()
  notices = []
  stopListening = identity.onIdentitySwitching((s) => notices.push(s))
  // Each test starts from what the frame does after its first sign-in.
  signedInAs('nobody')
  await identity.initIdentityAfterSignIn()
})
afterEach(() => stopListening())

describe('choosing the identity for a conversation', () => {
  it.each<[string, Start, string, string[], boolean | null, boolean, Record<string, unknown>, boolean]>([
    // name, start, conversation, sign-ins, silent (null: no switch notices), toast, record after, result
    ['real opens a VIP group', 'real', 'GROUPvipA', ['vs_alice/shadow-sig'], false, true, shadowIn('vipA'), true],
    ['shadow moves to another VIP group', 'shadowInA', 'GROUPvipB', [], null, false, shadowIn('vipB'), false],
    ['shadow reopens its own VIP group', 'shadowInA', 'GROUPvipA', [], null, false, shadowIn('vipA'), false],
    ['shadow opens an ordinary group', 'shadowInA', 'GROUPplain', ['alice/real-sig'], false, false, realRecord, true],
    ['shadow opens a one-to-one chat', 'shadowInA', 'C2Cbob', ['alice/real-sig'], true, false, realRecord, true],
    ['shadow closes the conversation', 'shadowInA', '', ['alice/real-sig'], true, false, realRecord, true],
    ['real opens a group whose VIP mode is paused', 'real', 'GROUPpaused', [], null, false, realRecord, false],
    ['real opens a group with VIP disabled', 'real', 'GROUPdisabled', [], null, false, realRecord, false],
    ['real opens an unlisted group', 'real', 'GROUPplain', [], null, false, realRecord, false],
    ['real opens a one-to-one chat', 'real', 'C2Cbob', [], null, false, realRecord, false],
    ['single identity opens a VIP group', 'single', 'GROUPvipA', [], null, false, { ...realRecord, activeVipGroupId: 'vipA', vipContextGroupId: 'vipA' }, false],
    ['single identity opens a one-to-one chat', 'single', 'C2Cbob', [], null, false, realRecord, false],
  ])('%s', async (_name, state, conversation, signIns, silent, toast, after, result) => {
    start(state)
    expect(await identity.syncIdentityToConversation(conversation)).toBe(result)
    expect(engine.logins.map((l) => `${l.userID}/${l.userSig}`)).toEqual(signIns)
    expect(notices).toEqual(silent === null ? [] : [{ switching: true, silent }, { switching: false, silent }])
    expect(toasts().includes(SECURE)).toBe(toast)
    expect(recordContext()).toEqual(after)
    expect(identity.isShadowIdentityActive()).toBe(after.identityType === 'shadow')
    expect(identity.isIdentitySwitching()).toBe(false)
  })

  it('stores the shadow credential and its lifetime when entering the shadow', async () => {
    start('real', { sigExpireSeconds: 86400 })
    await identity.syncIdentityToConversation('GROUPvipA')
    expect(getLoginInfo()).toMatchObject({ shadowUserId: 'vs_alice', shadowUserSig: 'shadow-sig', sigExpireSeconds: 86400 })
    expect(identity.getCurrentChatUserId()).toBe('vs_alice')
  })

  it('reloads the conversation list before a visible switch ends, and reopens the conversation afterwards', async () => {
    start('real')
    engine.currentConversationID = 'GROUPvipA'
    await identity.syncIdentityToConversation('GROUPvipA')
    const { KitConversationService } = await import('@/chat-service')
    expect(KitConversationService.getConversationList).toHaveBeenCalled()
    // The sign-in left nothing open: the group is opened again under the shadow.
    await identity.reloadMessagesAfterSwitch('GROUPvipA')
    expect(KitConversationService.switchConversation).toHaveBeenCalledWith('GROUPvipA')
    expect(engine.currentConversationID).toBe('GROUPvipA')
  })

  it('signs in as the shadow again after a restart left the record in the shadow state', async () => {
    // The remembered shadow ID is gone, but the record's userID names the shadow.
    start('shadowInA')
    expect(identity.isShadowIdentityActive()).toBe(true)
    expect(await identity.syncIdentityToConversation('GROUPvipA')).toBe(false)
    expect(engine.logins).toEqual([])
  })
})

describe('failed switches', () => {
  const EXPIRED = '登录凭证已过期，请重新登录'

  it.each<[string, Start, Partial<LoginInfo>, string, string[]]>([
    ['no shadow signature', 'real', { shadowUserSig: undefined }, 'GROUPvipA', []],
    ['shadow without a real signature', 'shadowInA', { realUserSig: undefined }, 'C2Cbob', []],
  ])('a missing credential (%s) fails with the expired text and signs in nowhere', async (_n, state, extra, conversation, logins) => {
    start(state, extra)
    const before = getLoginInfo()
    await expect(identity.syncIdentityToConversation(conversation)).rejects.toThrow(EXPIRED)
    expect(engine.logins.map((l) => l.userID)).toEqual(logins)
    expect(getLoginInfo()).toEqual(before)
  })

  it('uses the record signature as the real one while the record is real', async () => {
    start('real', { realUserSig: undefined, userSig: 'plain-sig' })
    expect(identity.getStoredCredential('real')).toMatchObject({ imUserId: 'alice', userSig: 'plain-sig', sigExpireSeconds: 5184000 })
  })

  it.each<[string, unknown, string]>([
    ['code 70001', { code: 70001, message: 'sig bad' }, EXPIRED],
    ['code 6206', { code: 6206, message: 'x' }, EXPIRED],
    ['a message with 过期', { code: 1, message: '签名过期' }, EXPIRED],
    ['a message with expired', { errorCode: 9, message: 'userSig expired' }, EXPIRED],
    ['another refusal', { code: 2801, message: 'service busy' }, 'service busy'],
  ])('a sign-in refused with %s fails with the right text and restores the previous sign-in', async (_n, refusal, text) => {
    start('real')
    const before = getLoginInfo()
    engine.refuse = [refusal]
    await expect(identity.syncIdentityToConversation('GROUPvipA')).rejects.toThrow(text)
    // The record is untouched and the previous identity is signed in again.
    expect(getLoginInfo()).toEqual(before)
    expect(engine.logins.map((l) => l.userID)).toEqual(['vs_alice', 'alice'])
    expect(engine.signedIn).toBe('alice')
    expect(notices.at(-1)).toEqual({ switching: false, silent: false })
    expect(identity.isIdentitySwitching() || identity.isIdentityBusy()).toBe(false)
    expect(toasts()).toEqual([])
  })

  it.each<[string, unknown, boolean]>([
    ['an expired credential', { code: 70001, message: 'expired' }, true],
    ['a network failure', { code: 2800, message: 'offline' }, false],
  ])('tells the frame when even the previous identity cannot sign in again (%s)', async (_n, second, expired) => {
    start('real')
    engine.refuse = [{ code: 2800, message: 'offline' }, second]
    const lost = vi.fn()
    window.addEventListener(identity.CHAT_SIGN_IN_LOST, lost)
    await expect(identity.syncIdentityToConversation('GROUPvipA')).rejects.toThrow()
    window.removeEventListener(identity.CHAT_SIGN_IN_LOST, lost)
    expect(lost).toHaveBeenCalledTimes(1)
    expect((lost.mock.calls[0]![0] as CustomEvent).detail).toEqual({ expired })
  })

  it('fails without a session record', async () => {
    localStorage.clear()
    await expect(identity.switchChatIdentity('vs_alice', 's', 'shadow', 'vipA')).rejects.toThrow('未找到登录信息')
  })

  it('a failure does not hold up the next queued operation', async () => {
    start('real')
    engine.refuse = [{ code: 2801, message: 'busy' }]
    const first = identity.activateGroupIdentity('vipA')
    const second = identity.activateGroupIdentity('vipA')
    await expect(first).rejects.toThrow('busy')
    expect(await second).toBe(true)
    expect(recordContext()).toEqual(shadowIn('vipA'))
  })
})

describe('the serial queue', () => {
  it('runs queued operations one after another and reports switching meanwhile', async () => {
    start('real')
    const seen: boolean[] = []
    stopListening()
    stopListening = identity.onIdentitySwitching((s) => s.switching && seen.push(identity.isIdentitySwitching()))
    const toShadow = identity.activateGroupIdentity('vipA')
    const back = identity.activateGroupIdentity(null, { silent: true })
    await Promise.all([toShadow, back])
    expect(engine.logins.map((l) => l.userID)).toEqual(['vs_alice', 'alice'])
    expect(seen).toEqual([true, true])
    expect(identity.isIdentitySwitching()).toBe(false)
  })
})

describe('leaving the private hub and restoring the real identity', () => {
  const listen = () => {
    const events: string[] = []
    const on = (e: Event) => events.push(e.type)
    window.addEventListener(identity.CLOSE_PRIVATE_HUB, on)
    window.addEventListener(identity.IDENTITY_RESTORED_REAL, on)
    return {
      events,
      stop: () => {
        window.removeEventListener(identity.CLOSE_PRIVATE_HUB, on)
        window.removeEventListener(identity.IDENTITY_RESTORED_REAL, on)
      },
    }
  }
  const settled = async () => {
    await vi.waitFor(() => expect(identity.isIdentityBusy()).toBe(false))
  }

  it.each<[string, Start, string, string[], string[]]>([
    ['"message" tab', 'shadowInA', 'message', [], []],
    ['"relation" while real', 'real', 'relation', [], ['morvalen:close-private-hub']],
    ['"profile" while shadow', 'shadowInA', 'profile', ['alice'], ['morvalen:close-private-hub', 'morvalen:identity-restored-real']],
    ['any tab for a single identity', 'single', 'relation', [], []],
  ])('%s', async (_n, state, tab, logins, events) => {
    start(state)
    engine.currentConversationID = 'GROUPvipA'
    const l = listen()
    identity.leavePrivateHub(tab)
    if (logins.length) expect(identity.isIdentityBusy()).toBe(true)
    await settled()
    l.stop()
    expect(engine.logins.map((x) => x.userID)).toEqual(logins)
    expect(l.events).toEqual(events)
    if (logins.length) {
      expect(engine.currentConversationID).toBe('')
      expect(notices).toEqual([{ switching: true, silent: true }, { switching: false, silent: true }])
      expect(recordContext()).toEqual(realRecord)
    }
  })

  it('restoring while real only tidies the record', async () => {
    start('real', { identityType: 'real', activeGroupId: 'vipA', activeVipGroupId: 'vipA', vipContextGroupId: 'vipA' })
    await identity.restoreRealIdentity()
    expect(engine.logins).toEqual([])
    expect(recordContext()).toEqual(realRecord)
  })

  it('ensureRealIdentity signs back in silently from the shadow and keeps the group friend context', async () => {
    start('shadowInA', { groupFriendContextGroupId: 'vipA' })
    await identity.ensureRealIdentity()
    expect(engine.logins.map((l) => l.userID)).toEqual(['alice'])
    expect(notices[0]).toEqual({ switching: true, silent: true })
    expect(getLoginInfo()?.groupFriendContextGroupId).toBe('vipA')
    expect(identity.getVipContextGroupId()).toBe('vipA')
  })
})

describe('actions under the real identity', () => {
  it.each<[string, boolean]>([
    ['succeeds', false],
    ['fails', true],
  ])('from the shadow, the action runs as the real user and the shadow comes back when it %s', async (_n, fails) => {
    start('shadowInA')
    const action = vi.fn(async () => {
      expect(engine.signedIn).toBe('alice')
      if (fails) throw new Error('no')
      return 'friends'
    })
    const run = identity.runWithRealIdentity(action)
    if (fails) await expect(run).rejects.toThrow('no')
    else expect(await run).toBe('friends')
    expect(engine.logins.map((l) => l.userID)).toEqual(['alice', 'vs_alice'])
    expect(recordContext()).toEqual(shadowIn('vipA'))
    expect(toasts()).toEqual([])
  })

  it('a single identity just runs the action', async () => {
    start('single')
    expect(await identity.runWithRealIdentity(() => 7)).toBe(7)
    expect(engine.logins).toEqual([])
  })
})

describe('entering a created VIP group', () => {
  it('lists it as owned and enters the shadow with the secure-mode toast', async () => {
    start('real', { vipGroups: [] })
    await identity.enterCreatedVipGroup('fresh')
    expect(getLoginInfo()?.vipGroups).toEqual([{ group_id: 'fresh', role: 'owner', vip_enabled: true, vip_status: 0 }])
    expect(recordContext()).toEqual(shadowIn('fresh'))
    expect(toasts()).toEqual([SECURE])
  })

  it('a single identity only takes the group as its context', async () => {
    start('single', { vipGroups: [] })
    await identity.enterCreatedVipGroup('fresh')
    expect(engine.logins).toEqual([])
    expect(recordContext()).toEqual({ ...realRecord, activeVipGroupId: 'fresh', vipContextGroupId: 'fresh' })
  })
})

describe('resolving the real user behind a VIP group member', () => {
  const owner = { role: 'Owner', memberCustomField: [{ key: 'mv_pub', value: 'olga' }] }

  function group(viewerRole: string | null, members: Record<string, Record<string, unknown>>) {
    start('real')
    if (viewerRole) engine.members['vipA/alice'] = { role: viewerRole }
    for (const [id, m] of Object.entries(members)) engine.members[`vipA/${id}`] = m
  }

  it.each<[string, string | null, Record<string, Record<string, unknown>>, string, string[], unknown]>([
    ['a real member ID is its own real user', 'Member', {}, 'bob', [], { realUserId: 'bob', needAddFriend: true }],
    ['a two-way friend with a real ID needs no request', 'Member', {}, 'bob', ['bob'], { realUserId: 'bob', needAddFriend: false }],
    ['the owner reads mv_real', 'Owner', { vs_bob: { role: 'Member', memberCustomField: [{ key: 'mv_real', value: 'bob' }] } }, 'vs_bob', [], { realUserId: 'bob', needAddFriend: true }],
    ['an admin falls back to the owned-member list', 'Admin', { vs_carl: { role: 'Member', memberCustomField: [] } }, 'vs_carl', [], { realUserId: 'carl', needAddFriend: true }],
    ['a plain member sees the owner through mv_pub', 'Member', { vs_olga: owner }, 'vs_olga', [], { realUserId: 'olga', needAddFriend: true }],
    ['a plain member sees the owner through the group field', 'Member', { vs_olga: { role: 'Owner', memberCustomField: [] } }, 'vs_olga', [], { realUserId: 'owen', needAddFriend: true }],
    ['a plain member is refused for a plain member', 'Member', { vs_bob: { role: 'Member', memberCustomField: [{ key: 'mv_real', value: 'bob' }] } }, 'vs_bob', [], { realUserId: '', needAddFriend: false, message: '无权限操作' }],
    ['a two-way friend is found through VShadow', 'Member', { vs_dora: { role: 'Member' } }, 'vs_dora', ['dora'], { realUserId: 'dora', needAddFriend: false }],
    ['a VShadow link to a one-way friend does not count', 'Member', { vs_dora: { role: 'Member' } }, 'vs_dora', [], { realUserId: '', needAddFriend: false, message: '无权限操作' }],
    ['a failed role lookup counts as a plain member', null, { vs_bob: { role: 'Member', memberCustomField: [{ key: 'mv_real', value: 'bob' }] } }, 'vs_bob', [], { realUserId: '', needAddFriend: false, message: '无权限操作' }],
  ])('%s', async (_n, viewerRole, members, memberId, bothWay, expected) => {
    group(viewerRole, members)
    saveLoginInfo({ ...getLoginInfo()!, ownedGroupMembers: [{ group_id: 'vipA', im_user_id: 'vs_carl', real_user_id: 'carl' }] })
    engine.groupProfiles.vipA = { groupCustomField: [{ key: 'mv_owner_real', value: 'owen' }] }
    engine.friendList = [{ userID: 'dora', friendCustomField: [{ key: 'VShadow', value: 'vs_dora' }] }]
    engine.bothWay = new Set(bothWay)
    expect(await identity.resolveRealMemberIdentity(memberId, 'vipA')).toEqual(expected)
  })

  it('answers null outside a VIP group and fails when the member cannot be read', async () => {
    start('real')
    expect(await identity.resolveRealMemberIdentity('vs_bob', 'plain')).toBeNull()
    expect(await identity.resolveRealMemberIdentity('', 'vipA')).toBeNull()
    await expect(identity.resolveRealMemberIdentity('vs_ghost', 'vipA')).rejects.toThrow('not a member')
  })

  it('runs as the real identity', async () => {
    start('shadowInA')
    engine.members['vipA/vs_alice'] = { role: 'Owner' }
    await identity.resolveRealMemberIdentity('bob', 'vipA')
    expect(engine.logins.map((l) => l.userID)).toEqual(['alice'])
  })
})

describe('a shadow issued with the first VIP group', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['takes both fields', { shadow_user_id: 'vs_alice', shadow_user_sig: 'new-sig' }, true],
    ['ignores an ID that is not a shadow ID', { shadow_user_id: 'alice2', shadow_user_sig: 'x' }, false],
    ['ignores a missing signature', { shadow_user_id: 'vs_alice' }, false],
  ])('%s', async (_n, answer, adopted) => {
    start('single', { vipGroups: [] })
    expect(identity.adoptIssuedShadow(answer)).toBe(adopted)
    await identity.enterCreatedVipGroup('fresh')
    expect(engine.logins.map((l) => l.userID)).toEqual(adopted ? ['vs_alice'] : [])
    expect(getLoginInfo()?.identityType).toBe(adopted ? 'shadow' : 'real')
  })

  it('never replaces a shadow the record already has', () => {
    start('real')
    expect(identity.adoptIssuedShadow({ shadow_user_id: 'vs_other', shadow_user_sig: 'x' })).toBe(false)
    expect(getLoginInfo()?.shadowUserId).toBe('vs_alice')
  })
})
