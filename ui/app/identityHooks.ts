// How the frame, the composer and the feature screens reach the identity module. They call it
// through this one seam so that their tests can put a stand-in in its place.
import * as identity from '@/identity'

export type { IdentitySwitchState, RealMemberIdentity } from '@/identity'
export { DEFAULT_AVATAR_URL } from '@/identity'

export interface IdentityHooks {
  isSingleImIdentity(): boolean
  /** Restores the real identity when the user goes to "relation" or "profile". */
  leavePrivateHub(tab: string): Promise<void> | void
  /** Reports switch progress; returns the unsubscribe function. */
  onIdentitySwitching(listener: (state: identity.IdentitySwitchState) => void): () => void
  isIdentityBusy(): boolean
  isIdentitySwitching(): boolean
  /** Chooses the identity for a conversation; true when it signed in anew. */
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
  resolveRealMemberIdentity(memberId: string, groupId?: string): Promise<identity.RealMemberIdentity | null>
  isVipGroupId(groupId: string): boolean
  /** The real user ID behind a friend's shadow ID, or the empty string. */
  lookupRealUserId(shadowUserId: string): string
}

const identityModule: IdentityHooks = {
  isSingleImIdentity: identity.isSingleImIdentity,
  leavePrivateHub: identity.leavePrivateHub,
  onIdentitySwitching: identity.onIdentitySwitching,
  isIdentityBusy: identity.isIdentityBusy,
  isIdentitySwitching: identity.isIdentitySwitching,
  syncIdentityToConversation: identity.syncIdentityToConversation,
  reloadMessagesAfterSwitch: identity.reloadMessagesAfterSwitch,
  refreshConversationList: identity.refreshConversationList,
  initIdentityAfterSignIn: identity.initIdentityAfterSignIn,
  watchOwnProfile: identity.watchOwnProfile,
  getDisplayAvatar: identity.getDisplayAvatar,
  ensureRealIdentity: identity.ensureRealIdentity,
  resolveRealMemberIdentity: identity.resolveRealMemberIdentity,
  isVipGroupId: identity.isVipGroupId,
  lookupRealUserId: identity.lookupRealUserId,
}

let current: IdentityHooks = identityModule

/** For tests: operations given here stand in for the module's; an empty object restores it. */
export function provideIdentityHooks(hooks: Partial<IdentityHooks>): void {
  current = { ...identityModule, ...hooks }
}

export function identityHooks(): IdentityHooks {
  return current
}
