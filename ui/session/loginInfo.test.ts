import { beforeEach, describe, expect, it } from 'vitest'
import {
  buildIdentityPatch,
  buildLoginInfoFromResponse,
  clearSession,
  getLoginInfo,
  getMorvalenId,
  getRealUserId,
  getSessionToken,
  LOGIN_INFO_KEY,
  parseGroupIdFromConversationId,
  patchLoginInfo,
  saveLoginInfo,
  type LoginInfo,
} from './index'

const baseResponse = { success: true, userid: 'u100', user_sig: 'sig-100', token: 'tok-100' }
const stored = () => JSON.parse(localStorage.getItem(LOGIN_INFO_KEY) ?? 'null')

beforeEach(() => localStorage.clear())

describe('session record from a login answer', () => {
  it.each<[string, Record<string, unknown>, string, Partial<LoginInfo>]>([
    ['plain answer', {}, '', {
      chatAppID: 17416656, userID: 'u100', userSig: 'sig-100', realUserId: 'u100', realUserSig: 'sig-100',
      identityType: 'real', token: 'tok-100', morvalenId: '', email: '', searchableByMorvalenId: true,
      morvalenIdChangesRemaining: 3, morvalenIdChangesUsed: 0, maxMorvalenIdChangesPerMonth: 3,
      sigExpireSeconds: 5184000, vipGroups: [], ownedGroupMembers: [], friendCustomKey: 'VShadow',
      singleImIdentity: true, shadowUserId: undefined, shadowUserSig: undefined,
    }],
    ['zero quota stays zero', { max_morvalen_id_changes_per_month: 0, morvalen_id_changes_remaining: 0 }, '',
      { maxMorvalenIdChangesPerMonth: 0, morvalenIdChangesRemaining: 0 }],
    ['null quota falls back', { max_morvalen_id_changes_per_month: null, morvalen_id_changes_remaining: null }, '',
      { maxMorvalenIdChangesPerMonth: 3, morvalenIdChangesRemaining: 3 }],
    ['signature lifetime 0 means default', { sig_expire_seconds: 0 }, '', { sigExpireSeconds: 5184000 }],
    ['signature lifetime given', { sig_expire_seconds: 3600 }, '', { sigExpireSeconds: 3600 }],
    ['searchable only false when exactly false', { searchable_by_morvalen_id: 0 }, '', { searchableByMorvalenId: true }],
    ['not searchable', { searchable_by_morvalen_id: false }, '', { searchableByMorvalenId: false }],
    ['shadow overrides single identity', { single_im_identity: true, shadow_user_id: 'vs_1', shadow_user_sig: 's' }, '',
      { singleImIdentity: false, shadowUserId: 'vs_1', shadowUserSig: 's' }],
    ['explicitly not single', { single_im_identity: false }, '', { singleImIdentity: false }],
    ['answer e-mail wins', { email: 'a@b.cn' }, 'typed@b.cn', { email: 'a@b.cn' }],
    ['typed e-mail as fallback', {}, 'typed@b.cn', { email: 'typed@b.cn' }],
    ['custom friend key kept', { friend_custom_key: 'K' }, '', { friendCustomKey: 'K' }],
  ])('%s', (_label, extra, fallbackEmail, expected) => {
    const record = buildLoginInfoFromResponse({ ...baseResponse, ...extra }, fallbackEmail)
    expect(record).toMatchObject(expected)
    // what is stored is what other screens read back
    saveLoginInfo(record)
    for (const [field, value] of Object.entries(expected)) {
      if (value === undefined) expect(stored()).not.toHaveProperty(field)
      else expect(stored()[field]).toEqual(value)
    }
  })
})

describe('session accessors', () => {
  it.each<[string, string | null, boolean]>([
    ['absent', null, false],
    ['not JSON', '{oops', false],
    ['JSON but not an object', '"text"', false],
    ['missing userSig', JSON.stringify({ chatAppID: 1, userID: 'u' }), false],
    ['empty userID', JSON.stringify({ chatAppID: 1, userID: '', userSig: 's' }), false],
    ['complete', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's' }), true],
  ])('stored text %s is valid: %s', (_label, text, valid) => {
    if (text !== null) localStorage.setItem(LOGIN_INFO_KEY, text)
    expect(getLoginInfo() !== null).toBe(valid)
    expect(getRealUserId()).toBe(valid ? 'u' : '')
    // without a valid record a patch stores nothing
    if (!valid) {
      expect(patchLoginInfo({ email: 'x@y.z' })).toBeNull()
      expect(localStorage.getItem(LOGIN_INFO_KEY)).toBe(text)
    }
  })

  it('fills realUserId and identityType on read and writes them with the first patch', () => {
    localStorage.setItem(LOGIN_INFO_KEY, JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's' }))
    expect(getLoginInfo()).toMatchObject({ realUserId: 'u', identityType: 'real' })
    expect(stored()).not.toHaveProperty('realUserId')
    patchLoginInfo({ email: 'e@x.cn' })
    expect(stored()).toMatchObject({ realUserId: 'u', identityType: 'real', email: 'e@x.cn' })
  })

  it('removes a field patched to undefined', () => {
    saveLoginInfo({ ...buildLoginInfoFromResponse(baseResponse), activeGroupId: 'g1' })
    const result = patchLoginInfo({ activeGroupId: undefined, userID: 'vs_1' })
    expect(result).not.toHaveProperty('activeGroupId')
    expect(stored()).not.toHaveProperty('activeGroupId')
    expect(stored().userID).toBe('vs_1')
    expect(getRealUserId()).toBe('u100')
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['own ID', { morvalenId: ' mv_88 ' }, 'mv_88'],
    ['equal to real user ID', { morvalenId: 'u100' }, ''],
    ['equal to real user ID after trimming', { morvalenId: ' u100 ' }, ''],
    ['equal to the active shadow ID only', { morvalenId: 'vs_1', userID: 'vs_1' }, 'vs_1'],
    ['empty', { morvalenId: '' }, ''],
  ])('getMorvalenId: %s', (_label, fields, expected) => {
    saveLoginInfo({ ...buildLoginInfoFromResponse(baseResponse), ...fields } as LoginInfo)
    expect(getMorvalenId()).toBe(expected)
  })

  it('clears the record and the chat kit key together', () => {
    saveLoginInfo(buildLoginInfoFromResponse(baseResponse))
    localStorage.setItem('ChatKit-userInfo', '{}')
    localStorage.setItem('mv_api_route_id', 'cn')
    clearSession()
    expect(localStorage.getItem(LOGIN_INFO_KEY)).toBeNull()
    expect(localStorage.getItem('ChatKit-userInfo')).toBeNull()
    expect(localStorage.getItem('mv_api_route_id')).toBe('cn')
  })
})

describe('identity patch', () => {
  it.each<[string, Parameters<typeof buildIdentityPatch>, Record<string, unknown>]>([
    ['shadow in a VIP group', ['vs_1', 's1', 'shadow', 'g1', { isVipGroup: true, vipStatus: 1, vipExpireTime: 9 }],
      { userID: 'vs_1', userSig: 's1', identityType: 'shadow', activeGroupId: 'g1', vipContextGroupId: 'g1', isVipGroup: true, vipStatus: 1, vipExpireTime: 9 }],
    ['shadow in a plain group', ['vs_1', 's1', 'shadow', 'g2', { isVipGroup: false }],
      { activeGroupId: 'g2', vipContextGroupId: undefined, isVipGroup: false }],
    ['back to real', ['u1', 's0', 'real', 'g1', { isVipGroup: true }],
      { identityType: 'real', activeGroupId: undefined, vipContextGroupId: 'g1' }],
    ['real without context', ['u1', 's0', 'real'],
      { activeGroupId: undefined, vipContextGroupId: undefined, isVipGroup: undefined }],
  ])('%s', (_label, args, expected) => {
    const patch = buildIdentityPatch(...args)
    for (const [field, value] of Object.entries(expected)) expect(patch[field]).toEqual(value)
  })

  it('reads the group ID from a group conversation ID only', () => {
    expect(parseGroupIdFromConversationId('GROUP@TGS#abc')).toBe('@TGS#abc')
    expect(parseGroupIdFromConversationId('C2Cuser')).toBeNull()
    expect(parseGroupIdFromConversationId('')).toBeNull()
  })
})

describe('member API session token', () => {
  it.each<[string, string | null, string]>([
    ['absent', null, ''],
    ['not JSON', 'nope', ''],
    ['no token', JSON.stringify({ userID: 'u' }), ''],
    ['token', JSON.stringify({ token: 'abc' }), 'abc'],
  ])('session token when the record is %s', (_label, text, token) => {
    if (text !== null) localStorage.setItem('morvalen_login_info', text)
    expect(getSessionToken()).toBe(token)
  })
})
