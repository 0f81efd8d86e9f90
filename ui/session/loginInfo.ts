// The session record: everything the interface knows about the signed-in user, kept as one JSON
// text in local storage. Every feature reads and patches it through these accessors.
import { LOGIN_INFO_KEY } from './keys'

export type IdentityType = 'real' | 'shadow'

export interface VipGroupEntry {
  group_id: string
  role?: string
  vip_enabled?: boolean
  vip_status?: string | number
  [field: string]: unknown
}

export interface OwnedGroupMember {
  group_id: string
  im_user_id: string
  real_user_id: string
  [field: string]: unknown
}

export interface LoginInfo {
  chatAppID: number
  /** Chat credentials of the identity that is active now. */
  userID: string
  userSig: string
  /** Chat credentials of the user's own (real) identity. */
  realUserId: string
  realUserSig?: string
  identityType: IdentityType
  morvalenId?: string
  searchableByMorvalenId?: boolean
  morvalenIdChangesRemaining?: number
  morvalenIdChangesUsed?: number
  maxMorvalenIdChangesPerMonth?: number
  email?: string
  /** Member API session token, sent as the `signature` header. */
  token?: string
  shadowUserId?: string
  shadowUserSig?: string
  sigExpireSeconds?: number
  vipGroups?: VipGroupEntry[]
  ownedGroupMembers?: OwnedGroupMember[]
  friendCustomKey?: string
  singleImIdentity?: boolean
  activeGroupId?: string
  activeVipGroupId?: string
  vipContextGroupId?: string
  isVipGroup?: boolean
  vipStatus?: unknown
  vipExpireTime?: unknown
  groupFriendContextGroupId?: string
  [field: string]: unknown
}

/** A record can sign in to the chat service when its application ID and credentials are present. */
export function isValidLoginInfo(record: unknown): boolean {
  if (!record || typeof record !== 'object') return false
  const { chatAppID, userID, userSig } = record as Record<string, unknown>
  return Boolean(chatAppID) && Boolean(userID) && Boolean(userSig)
}

function readStoredRecord(): unknown {
  try {
    const text = localStorage.getItem(LOGIN_INFO_KEY)
    return text ? JSON.parse(text) : null
  } catch {
    return null
  }
}

/** The stored record, or null when it is absent, not JSON or cannot sign in. */
export function getLoginInfo(): LoginInfo | null {
  const record = readStoredRecord()
  if (!isValidLoginInfo(record)) return null
  const info = { ...(record as LoginInfo) }
  if (!info.realUserId) info.realUserId = info.userID
  if (!info.identityType) info.identityType = 'real'
  return info
}

/**
 * The member API token of the stored record, or the empty string. Read on every call, never cached,
 * so a new login applies at once; a record that cannot sign in to chat may still carry one.
 */
export function getSessionToken(): string {
  const record = readStoredRecord()
  if (!record || typeof record !== 'object') return ''
  const token = (record as Record<string, unknown>).token
  return typeof token === 'string' ? token : ''
}

export function hasValidLoginInfo(): boolean {
  return getLoginInfo() !== null
}

/** Writes the record; fields that are undefined are dropped from the stored text. */
export function saveLoginInfo(record: LoginInfo): void {
  localStorage.setItem(LOGIN_INFO_KEY, JSON.stringify(record))
}

/**
 * Merges `patch` over the stored record and saves it. Without a valid record nothing is stored and
 * null is returned. A field patched to undefined is removed.
 */
export function patchLoginInfo(patch: Partial<LoginInfo>): LoginInfo | null {
  const current = getLoginInfo()
  if (!current) return null
  const next = { ...current, ...patch } as LoginInfo
  saveLoginInfo(next)
  return JSON.parse(JSON.stringify(next)) as LoginInfo
}

export function clearLoginInfo(): void {
  localStorage.removeItem(LOGIN_INFO_KEY)
}

/** The user's own chat user ID; member API calls always name this one as `user_id`. */
export function getRealUserId(): string {
  return getLoginInfo()?.realUserId ?? ''
}

/**
 * The user's public morvalen ID, or the empty string when there is none. An account whose morvalen
 * ID is just its chat user ID counts as having none.
 */
export function getMorvalenId(): string {
  const info = getLoginInfo()
  if (!info) return ''
  const id = String(info.morvalenId ?? '').trim()
  if (!id) return ''
  const own = String(info.realUserId || info.userID || '').trim()
  return id === own ? '' : id
}

export function parseGroupIdFromConversationId(conversationId: string): string | null {
  return typeof conversationId === 'string' && conversationId.startsWith('GROUP')
    ? conversationId.slice('GROUP'.length)
    : null
}

export interface VipInfo {
  isVipGroup?: boolean
  vipStatus?: unknown
  vipExpireTime?: unknown
}

/** The record patch that makes (userId, userSig) the active chat identity. */
export function buildIdentityPatch(
  userId: string,
  userSig: string,
  identityType: IdentityType,
  groupId?: string | null,
  vipInfo?: VipInfo | null,
): Partial<LoginInfo> {
  return {
    userID: userId,
    userSig,
    identityType,
    activeGroupId: identityType === 'shadow' ? (groupId ?? undefined) : undefined,
    vipContextGroupId: groupId && vipInfo?.isVipGroup ? groupId : undefined,
    isVipGroup: vipInfo?.isVipGroup,
    vipStatus: vipInfo?.vipStatus,
    vipExpireTime: vipInfo?.vipExpireTime,
  }
}
