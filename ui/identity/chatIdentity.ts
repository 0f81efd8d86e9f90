// The chat client is signed in as exactly one of the account's two chat users: the shadow inside a
// VIP group, the real identity everywhere else. This module picks the identity for each place,
// switches between them one switch at a time, and reports progress to the frame.
import {
  GROUP_ROLE_ADMIN,
  GROUP_ROLE_OWNER,
  KitChatEngine,
  KitChatService,
  KitConversationService,
  KitFriendService,
  KitGroupService,
  KitLogin,
  KitStore,
  type Friend,
} from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import {
  buildIdentityPatch,
  getLoginInfo,
  isExpiredSignatureError,
  parseGroupIdFromConversationId,
  patchLoginInfo,
  type IdentityType,
  type LoginInfo,
} from '@/session'
import { readCustomField } from './customFields'
import { isBothWayFriend, isShadowUserId, lookupRealUserId, rebuildShadowToRealMap } from './identityLinks'
import { captureRealUserProfile, refreshRealUserProfile } from './realUserProfile'
import { addOwnerGroup, isVipGroupId, mergeJoinedVipGroups, ownedMemberRealId, VIP_MEMBER_CUSTOM_FIELD_FILTER } from './vipGroupList'

export const IDENTITY_RESTORED_REAL = 'morvalen:identity-restored-real'
export const CLOSE_PRIVATE_HUB = 'morvalen:close-private-hub'
/**
 * A switch failed and the previous identity could not be signed in again either: the chat client
 * is signed out. `detail.expired` tells whether the service refused the credential as expired.
 */
export const CHAT_SIGN_IN_LOST = 'morvalen:chat-sign-in-lost'

const DEFAULT_SIG_EXPIRE_SECONDS = 5184000
const SECURE_MODE_TOAST_MS = 3000
const FRAMEWORK_TAG = 'vue3'

export interface SwitchOptions {
  silent?: boolean
}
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
export interface IdentityCredential {
  imUserId: string
  userSig: string
  sigExpireSeconds: number
}

// ---- in-memory state of this run

let rememberedShadowId = ''
let queue: Promise<unknown> = Promise.resolve()
let switchingCount = 0
let busyCount = 0
const listeners = new Set<(state: IdentitySwitchState) => void>()

// ---- identity state

export function isSingleImIdentity(): boolean {
  const info = getLoginInfo()
  if (!info) return true
  if (typeof info.singleImIdentity === 'boolean') return info.singleImIdentity
  return !info.shadowUserId
}

export function getCurrentChatUserId(): string {
  return rememberedShadowId || getLoginInfo()?.userID || ''
}

export function isShadowIdentityActive(): boolean {
  if (isSingleImIdentity()) return false
  const current = getCurrentChatUserId()
  if (current) return isShadowUserId(current)
  return getLoginInfo()?.identityType === 'shadow'
}

export function getVipContextGroupId(): string {
  const info = getLoginInfo()
  if (!info) return ''
  for (const id of [info.groupFriendContextGroupId, info.activeVipGroupId, info.vipContextGroupId, info.activeGroupId]) {
    const trimmed = typeof id === 'string' ? id.trim() : ''
    if (trimmed) return trimmed
  }
  return ''
}

export const shouldUseShadowForGroup = (groupId: string | null | undefined): boolean =>
  !isSingleImIdentity() && !!groupId && isVipGroupId(groupId)

export const isIdentitySwitching = (): boolean => switchingCount > 0
export const isIdentityBusy = (): boolean => busyCount > 0 || switchingCount > 0

export function onIdentitySwitching(listener: (state: IdentitySwitchState) => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

function notify(state: IdentitySwitchState): void {
  for (const listener of [...listeners]) {
    try {
      listener(state)
    } catch (error) {
      console.warn('identity switch listener failed:', error)
    }
  }
}

export function getStoredCredential(kind: IdentityType): IdentityCredential | null {
  const info = getLoginInfo()
  if (!info) return null
  const sigExpireSeconds = lifetimeOf(info)
  const imUserId = (kind === 'real' ? info.realUserId : info.shadowUserId) ?? ''
  const userSig =
    (kind === 'real' ? info.realUserSig || (info.identityType !== 'shadow' ? info.userSig : '') : info.shadowUserSig) ?? ''
  return imUserId && userSig ? { imUserId, userSig, sigExpireSeconds } : null
}

const lifetimeOf = (info: LoginInfo): number =>
  typeof info.sigExpireSeconds === 'number' && info.sigExpireSeconds > 0 ? info.sigExpireSeconds : DEFAULT_SIG_EXPIRE_SECONDS

export const isCredentialExpiredError = (error: unknown): boolean => isExpiredSignatureError(error)

const expiredError = () => new Error(t('Identity.credentialExpired'))

// ---- serial queue

function enqueue<T>(body: () => Promise<T>): Promise<T> {
  const run = queue.then(async () => {
    switchingCount++
    try {
      return await body()
    } finally {
      switchingCount--
    }
  })
  // A failed body never blocks the ones after it.
  queue = run.catch(() => undefined)
  return run
}

async function withBusy<T>(body: () => Promise<T>): Promise<T> {
  busyCount++
  try {
    return await body()
  } finally {
    busyCount--
  }
}

// ---- engine calls that never fail a switch

/**
 * Loads the conversation list. Right after a sign-in (`ofSignIn`), the engine has loaded it as part
 * of the sign-in, so that one serves instead of a second fetch.
 */
export async function refreshConversationList({ ofSignIn = false } = {}): Promise<void> {
  try {
    await KitConversationService.getConversationList({ ofSignIn })
  } catch (error) {
    console.warn('[CONV] refreshConversationList:', error)
  }
}

/**
 * Loads the conversation's messages under the identity now signed in. A sign-in starts the engine
 * with no conversation open, so the conversation is opened again when it is no longer the open one.
 */
export async function reloadMessagesAfterSwitch(conversationId: string): Promise<void> {
  if (!conversationId) return
  try {
    if (KitStore.getData('conversation', 'currentConversationID') !== conversationId) {
      await KitConversationService.switchConversation(conversationId)
    } else {
      await KitChatService.getMessageList({ conversationID: conversationId })
    }
  } catch (error) {
    console.warn('sync conversation after identity switch failed:', error)
  }
}

/**
 * After a failed sign-in the client is signed out while the record still names the previous
 * identity: sign that one in again. When even that fails there is no chat connection left, and the
 * frame sends the user back to the login page.
 */
async function recoverPreviousSignIn(previous: LoginInfo): Promise<void> {
  try {
    await KitLogin.login({ chatAppID: previous.chatAppID, userID: previous.userID, userSig: previous.userSig, framework: FRAMEWORK_TAG })
    rememberedShadowId = isShadowUserId(previous.userID) ? previous.userID : ''
    void refreshConversationList({ ofSignIn: true })
  } catch (error) {
    console.error('❌ IM login failed:', error)
    rememberedShadowId = ''
    window.dispatchEvent(new CustomEvent(CHAT_SIGN_IN_LOST, { detail: { expired: isCredentialExpiredError(error) } }))
  }
}

// ---- the switch

export async function switchChatIdentity(
  userId: string,
  userSig: string,
  kind: IdentityType,
  groupId?: string | null,
  options: SwitchOptions = {},
): Promise<boolean> {
  const info = getLoginInfo()
  if (!info) throw new Error(t('Identity.noLoginInfo'))
  const silent = options.silent === true
  const current = getCurrentChatUserId()
  const bound = kind === 'shadow' ? groupId || '' : ''
  if (current === userId && info.identityType === kind && kind === 'shadow' && isShadowUserId(userId)) {
    // One shadow sign-in serves every VIP group: only the context moves.
    patchLoginInfo({ activeGroupId: bound || undefined, activeVipGroupId: groupId || undefined, vipContextGroupId: groupId || undefined })
    return false
  }
  if (current === userId && info.identityType === kind && (info.activeGroupId ?? '') === bound) return false

  return withBusy(async () => {
    notify({ switching: true, silent })
    try {
      if (kind === 'shadow') await captureRealUserProfile()
      await KitLogin.logout().catch(() => undefined)
      try {
        await KitLogin.login({ chatAppID: info.chatAppID, userID: userId, userSig, framework: FRAMEWORK_TAG })
      } catch (error) {
        await recoverPreviousSignIn(info)
        throw error
      }
      rememberedShadowId = isShadowUserId(userId) ? userId : ''
      const sigExpireSeconds = lifetimeOf(info)
      if (kind === 'shadow') {
        patchLoginInfo({
          userID: userId,
          userSig,
          identityType: 'shadow',
          activeGroupId: bound || undefined,
          activeVipGroupId: groupId || undefined,
          vipContextGroupId: groupId || undefined,
          shadowUserId: userId,
          shadowUserSig: userSig,
          sigExpireSeconds,
        })
      } else {
        patchLoginInfo(buildIdentityPatch(userId, userSig, 'real'))
        patchLoginInfo({ activeVipGroupId: undefined, vipContextGroupId: undefined, realUserSig: userSig, sigExpireSeconds })
      }
      if (kind === 'shadow' && !silent) toast.success(t('Identity.secureModeEntered'), SECURE_MODE_TOAST_MS)
      if (silent) void refreshConversationList({ ofSignIn: true })
      else await refreshConversationList({ ofSignIn: true })
      return true
    } catch (error) {
      if (isCredentialExpiredError(error)) throw expiredError()
      throw error
    } finally {
      notify({ switching: false, silent })
    }
  })
}

export async function switchToIdentity(kind: IdentityType, groupId?: string | null, options: SwitchOptions = {}): Promise<boolean> {
  const credential = getStoredCredential(kind)
  if (!credential) throw expiredError()
  try {
    return await switchChatIdentity(credential.imUserId, credential.userSig, kind, groupId, options)
  } catch (error) {
    if (isCredentialExpiredError(error)) throw expiredError()
    throw error
  }
}

function setVipContext(groupId: string): void {
  patchLoginInfo({ activeVipGroupId: groupId, vipContextGroupId: groupId })
}

export function activateGroupIdentity(groupId?: string | null, options: SwitchOptions = {}): Promise<boolean> {
  if (isSingleImIdentity()) {
    if (groupId) setVipContext(groupId)
    else patchLoginInfo({ activeVipGroupId: undefined, vipContextGroupId: undefined, activeGroupId: undefined })
    return Promise.resolve(false)
  }
  return enqueue(async () => {
    if (!groupId) return switchToIdentity('real', null, options)
    if (shouldUseShadowForGroup(groupId)) {
      const switched = await switchToIdentity('shadow', groupId, options)
      if (switched) setVipContext(groupId)
      return switched
    }
    return switchToIdentity('real', null, options)
  })
}

export async function syncIdentityToConversation(conversationId: string): Promise<boolean> {
  const groupId = parseGroupIdFromConversationId(conversationId ?? '')
  if (groupId === null || !conversationId) {
    // A one-to-one conversation or none at all: back to the real identity, quietly.
    return isShadowIdentityActive() ? activateGroupIdentity(null, { silent: true }) : false
  }
  if (isShadowIdentityActive() && getLoginInfo()?.activeGroupId === groupId && isVipGroupId(groupId)) {
    setVipContext(groupId)
    return false
  }
  const switched = await activateGroupIdentity(groupId)
  if (isVipGroupId(groupId)) setVipContext(groupId)
  return switched
}

export function restoreRealIdentity(options: SwitchOptions = {}): Promise<void> {
  if (isSingleImIdentity()) return Promise.resolve()
  return enqueue(async () => {
    if (!isShadowIdentityActive()) {
      rememberedShadowId = ''
      patchLoginInfo({ identityType: 'real', activeGroupId: undefined, activeVipGroupId: undefined, vipContextGroupId: undefined })
      return
    }
    patchLoginInfo({ activeVipGroupId: undefined, vipContextGroupId: undefined })
    await switchToIdentity('real', null, options)
    rememberedShadowId = ''
    window.dispatchEvent(new Event(IDENTITY_RESTORED_REAL))
  })
}

export async function ensureRealIdentity(): Promise<void> {
  if (!isSingleImIdentity() && isShadowIdentityActive()) await activateGroupIdentity(null, { silent: true })
}

const HUB_CLOSING_TABS = new Set(['relation', 'profile'])

/** The private hub is the message tab while the shadow is signed in; other tabs close it. */
export function leavePrivateHub(tab?: string | null): void {
  if (isSingleImIdentity()) return
  if (tab && !HUB_CLOSING_TABS.has(tab)) return
  window.dispatchEvent(new Event(CLOSE_PRIVATE_HUB))
  if (!isShadowIdentityActive()) return
  void withBusy(async () => {
    await KitConversationService.switchConversation('').catch(() => undefined)
    await restoreRealIdentity({ silent: true })
  }).catch((error) => console.warn('leave private hub:', error))
}

export async function runWithRealIdentity<T>(action: () => Promise<T> | T): Promise<T> {
  if (isSingleImIdentity()) return action()
  const info = getLoginInfo()
  const activeGroupId = info?.activeGroupId ?? ''
  const wasShadow = info?.identityType === 'shadow'
  if (wasShadow) await activateGroupIdentity(null, { silent: true })
  try {
    return await action()
  } finally {
    if (wasShadow && activeGroupId) await activateGroupIdentity(activeGroupId, { silent: true })
  }
}

/**
 * An account service answer that issues the shadow identity (the account's first VIP group) makes
 * the account a two-identity one at once, instead of only at its next login.
 */
export function adoptIssuedShadow(answer: Record<string, unknown> | null | undefined): boolean {
  const shadowUserId = typeof answer?.shadow_user_id === 'string' ? answer.shadow_user_id : ''
  const shadowUserSig = typeof answer?.shadow_user_sig === 'string' ? answer.shadow_user_sig : ''
  const info = getLoginInfo()
  if (!info || info.shadowUserId || !isShadowUserId(shadowUserId) || !shadowUserSig) return false
  patchLoginInfo({ shadowUserId, shadowUserSig, singleImIdentity: false })
  return true
}

export async function enterCreatedVipGroup(groupId: string): Promise<void> {
  addOwnerGroup(groupId)
  if (isSingleImIdentity()) setVipContext(groupId)
  else await activateGroupIdentity(groupId)
}

// ---- after the first sign-in

let watchingFriends = false
const onFriendList = (list: Friend[]) => {
  // Only the real identity's friends carry the links; the shadow's list and the empty list of a
  // sign-out in progress must not erase them.
  const signedIn = KitChatEngine.userID
  if (signedIn && !isShadowUserId(signedIn)) rebuildShadowToRealMap(list)
}

async function refreshShadowToRealMap(): Promise<void> {
  try {
    const { data } = await KitFriendService.getFriendList()
    if (!isShadowUserId(KitChatEngine.userID)) rebuildShadowToRealMap(data)
  } catch (error) {
    console.warn('[VIP] refreshShadowToRealMap:', error)
  }
}

export async function initIdentityAfterSignIn(): Promise<void> {
  // The record names whoever the frame has just signed in; nothing of an earlier session counts.
  rememberedShadowId = ''
  if (!watchingFriends) {
    watchingFriends = true
    KitStore.watch('friend', { friendList: onFriendList })
  }
  await mergeJoinedVipGroups()
  await refreshShadowToRealMap()
  await refreshRealUserProfile()
  await refreshConversationList({ ofSignIn: true })
}

// ---- real identity of a VIP group member

type Loose = Record<string, unknown>
const firstOf = (data: unknown): Loose | undefined => {
  const list = (data as Loose | null)?.memberList ?? data
  return (Array.isArray(list) ? list[0] : undefined) as Loose | undefined
}
const isOwnerRole = (role: unknown) => role === GROUP_ROLE_OWNER || role === 'Owner'
const isAdminRole = (role: unknown) => role === GROUP_ROLE_ADMIN || role === 'Admin'

async function revealed(realUserId: string): Promise<RealMemberIdentity> {
  return { realUserId, needAddFriend: !(await isBothWayFriend(realUserId)) }
}

export async function resolveRealMemberIdentity(memberId: string, groupId?: string | null): Promise<RealMemberIdentity | null> {
  const group = groupId || getVipContextGroupId()
  if (!group || !memberId || !isVipGroupId(group)) return null
  await ensureRealIdentity()
  if (!isShadowUserId(memberId)) return revealed(memberId)

  const memberAnswer = await KitGroupService.getGroupMemberProfile({
    groupID: group,
    userIDList: [memberId],
    memberCustomFieldFilter: [...VIP_MEMBER_CUSTOM_FIELD_FILTER],
  })
  const member = firstOf(memberAnswer.data) ?? {}
  let viewerRole: unknown = ''
  try {
    const own = await KitGroupService.getGroupMemberProfile({ groupID: group, userIDList: [getCurrentChatUserId()] })
    viewerRole = firstOf(own.data)?.role ?? ''
  } catch {
    viewerRole = ''
  }

  if (isOwnerRole(viewerRole) || isAdminRole(viewerRole)) {
    const real = readCustomField(member.memberCustomField, 'mv_real') || ownedMemberRealId(group, memberId)
    if (real) return revealed(real)
  }
  if (isOwnerRole(member.role) || isAdminRole(member.role)) {
    const pub = readCustomField(member.memberCustomField, 'mv_pub')
    if (pub) return revealed(pub)
    if (isOwnerRole(member.role)) {
      const ownerReal = await groupOwnerRealId(group)
      if (ownerReal) return revealed(ownerReal)
    }
  }
  let friendReal = lookupRealUserId(memberId)
  if (!friendReal) {
    // The links may not have been read yet in this run; the real identity is signed in now.
    await refreshShadowToRealMap()
    friendReal = lookupRealUserId(memberId)
  }
  if (friendReal && (await isBothWayFriend(friendReal))) return { realUserId: friendReal, needAddFriend: false }
  return { realUserId: '', needAddFriend: false, message: t('Identity.noPermission') }
}

async function groupOwnerRealId(groupId: string): Promise<string> {
  try {
    const { data } = await KitGroupService.getGroupProfile({ groupID: groupId })
    const group = (data?.group ?? {}) as unknown as Loose
    return readCustomField(group.groupCustomField, 'mv_owner_real') || readCustomField(group.customInfo, 'mv_owner_real')
  } catch {
    return ''
  }
}
