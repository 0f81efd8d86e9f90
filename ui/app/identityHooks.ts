// How the frame reaches the identity features (real and shadow chat identities, the real user's
// profile). The identity module provides its operations here when it loads; until then, and for
// accounts with a single chat identity, the defaults below are exactly right: there is never
// anything to switch.
import { getLoginInfo } from '@/session'
import defaultAvatarUrl from './assets/default-avatar.svg'

export interface IdentitySwitchState {
  switching: boolean
  silent: boolean
}

/** Who stands behind a member of a VIP group, as far as the viewer may know it. */
export interface RealMemberIdentity {
  /** Empty when the real user may not be revealed. */
  realUserId: string
  /** The viewer and the real user are not friends both ways. */
  needAddFriend: boolean
  /** Why the real user stays hidden; only with an empty `realUserId`. */
  message?: string
}

export interface IdentityHooks {
  /** True when the account has no shadow identity. */
  isSingleImIdentity(): boolean
  /** Restores the real identity when the user goes to "relation" or "profile". */
  leavePrivateHub(tab: string): Promise<void> | void
  /** Reports switch progress; returns the unsubscribe function. */
  onIdentitySwitching(listener: (state: IdentitySwitchState) => void): () => void
  isIdentityBusy(): boolean
  isIdentitySwitching(): boolean
  /** Chooses the identity for a conversation; true when it switched. */
  syncIdentityToConversation(conversationId: string): Promise<boolean>
  reloadMessagesAfterSwitch(conversationId: string): Promise<void> | void
  refreshConversationList(): Promise<void> | void
  initIdentityAfterSignIn(): Promise<void> | void
  /** Starts keeping the real-user profile cache; returns the stop function. */
  watchOwnProfile(): () => void
  /** The avatar to show for the real user. */
  getDisplayAvatar(profileAvatar?: string): string
  /** Signs back in as the real identity when the shadow is active; actions as the real user wait for it. */
  ensureRealIdentity(): Promise<void> | void
  /** The real user behind a VIP group member; null when the group is not a VIP group. */
  resolveRealMemberIdentity(memberId: string, groupId?: string): Promise<RealMemberIdentity | null>
  isVipGroupId(groupId: string): boolean
  /** The real user ID behind a friend's shadow ID, or the empty string. */
  lookupRealUserId(shadowUserId: string): string
}

export const DEFAULT_AVATAR_URL = defaultAvatarUrl

const REAL_USER_PROFILE_KEY = 'morvalen_real_user_profile'

function cachedRealUserAvatar(): string {
  try {
    const cached: unknown = JSON.parse(localStorage.getItem(REAL_USER_PROFILE_KEY) ?? 'null')
    const avatar = cached && typeof cached === 'object' ? (cached as Record<string, unknown>).avatar : ''
    return typeof avatar === 'string' ? avatar : ''
  } catch {
    return ''
  }
}

const singleIdentityDefaults: IdentityHooks = {
  isSingleImIdentity: () => getLoginInfo()?.singleImIdentity !== false,
  leavePrivateHub: () => undefined,
  onIdentitySwitching: () => () => undefined,
  isIdentityBusy: () => false,
  isIdentitySwitching: () => false,
  syncIdentityToConversation: async () => false,
  reloadMessagesAfterSwitch: () => undefined,
  refreshConversationList: () => undefined,
  initIdentityAfterSignIn: () => undefined,
  watchOwnProfile: () => () => undefined,
  getDisplayAvatar: (profileAvatar) => cachedRealUserAvatar() || profileAvatar || DEFAULT_AVATAR_URL,
  ensureRealIdentity: () => undefined,
  resolveRealMemberIdentity: async () => null,
  isVipGroupId: (groupId) =>
    Boolean(groupId) &&
    (getLoginInfo()?.vipGroups ?? []).some((entry) => entry.group_id === groupId && entry.vip_enabled !== false && Number(entry.vip_status ?? 0) !== 2,
    ),
  lookupRealUserId: () => '',
}

let current: IdentityHooks = singleIdentityDefaults

/** Called once by the identity module; operations it leaves out keep their defaults. */
export function provideIdentityHooks(hooks: Partial<IdentityHooks>): void {
  current = { ...singleIdentityDefaults, ...hooks }
}

export function identityHooks(): IdentityHooks {
  return current
}
