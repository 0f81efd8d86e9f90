// Sending, accepting and refusing friend requests. The account service authorises every request
// and names the target before the chat service sees the application.
import {
  checkFriendFromGroup,
  notifyFriendAccepted,
  rejectFriendViaBackend,
  requestFriendFromGroup,
  requestFriendViaBackend,
} from '@/api/memberApi'
import {
  ChatServiceError,
  FRIEND_ADD_TYPE_BOTH,
  FRIEND_APPLICATION_AGREE_AND_ADD,
  KitFriendService,
} from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { getLoginInfo, getRealUserId } from '@/session'
import { currentContact, showContact } from './contactItem'
import { friendResultText, isFriendResultSuccess, readAddResult, FRIEND_ADDED, FRIEND_APPLICATION_WAITING } from './friendResult'
import { errorText } from './errorText'
import { ensureRealIdentity, isSingleImIdentity } from './identity'

export const ADD_SOURCE = 'AddSource_Morvalen'

export interface FriendRequest {
  userID?: string
  to?: string
  mvMorvalenId?: string
  groupID?: string
  wording?: string
  remark?: string
  [other: string]: unknown
}

class FlowError extends Error {}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '')
const firstNonEmpty = (...values: unknown[]): string => values.map(trimmed).find(Boolean) ?? ''

function dataField(envelope: unknown, name: string): unknown {
  if (!envelope || typeof envelope !== 'object') return undefined
  const data = (envelope as Record<string, unknown>).data
  return data && typeof data === 'object' ? (data as Record<string, unknown>)[name] : undefined
}

/** Sends the chat service's application; resolves with the result text, fails with it for a refusal. */
export async function sendFriendApplication(targetUserId: string, wording = '', remark = ''): Promise<string> {
  let code: number
  let message: string
  try {
    ;({ code, message } = readAddResult(
      await KitFriendService.addFriend({
        to: targetUserId,
        source: ADD_SOURCE,
        wording: wording ?? '',
        remark: remark ?? '',
        type: FRIEND_ADD_TYPE_BOTH,
      }),
    ))
  } catch (error) {
    // The engine rejects refusals that carry a result code; they read like any other result.
    if (!(error instanceof ChatServiceError)) throw error
    ;({ code, message } = { code: error.code, message: error.message })
  }
  const text = friendResultText(code, message)
  if (!isFriendResultSuccess(code)) throw new Error(text)
  const realUserId = getRealUserId()
  if (code === FRIEND_ADDED && isSingleImIdentity() && realUserId) {
    await notifyFriendAccepted({ user_id: realUserId, to_user_id: targetUserId }).catch((error: unknown) =>
      console.warn('friend accept notify failed:', error),
    )
  }
  return text
}

async function viaGroup(realUserId: string, group: string, target: string, wording: string, remark: string) {
  const check = await checkFriendFromGroup({ user_id: realUserId, group_id: group, target_user_id: target })
  const allowed = check.allowed ?? dataField(check, 'allowed')
  if (allowed !== true) throw new FlowError(errorText(check) || t('KitContact.groupAddNotAllowed'))
  const groupWording = wording || t('KitContact.groupMemberWording')
  const answer = await requestFriendFromGroup({
    user_id: realUserId,
    group_id: group,
    target_user_id: target,
    wording: groupWording,
  })
  const named = trimmed(dataField(answer, 'target_user_id'))
  toast.success(await sendFriendApplication(named || target, groupWording, remark))
}

async function viaMorvalenId(realUserId: string, key: string, wording: string, remark: string) {
  if (!key) throw new FlowError(t('KitContact.invalidMorvalenId'))
  const answer = await requestFriendViaBackend({ user_id: realUserId, target_morvalen_id: key, wording })
  const target = trimmed(dataField(answer, 'target_user_id'))
  if (!target) throw new FlowError(t('KitContact.authorisedWithoutTarget'))
  const text = await sendFriendApplication(target, wording, remark)
  toast.success(text)
  if (text !== friendResultText(FRIEND_APPLICATION_WAITING, '')) return
  try {
    const shown = currentContact()
    if (shown?.userID) showContact({ ...shown, hasPending: true })
  } catch (error) {
    console.warn('update hasPending failed:', error)
  }
}

/** The add-friend flow: authorised through a shared group or the target's morvalen ID. */
export async function requestFriend(request: FriendRequest): Promise<void> {
  const record = getLoginInfo()
  if (trimmed(record?.activeGroupId)) await ensureRealIdentity()
  const realUserId = getRealUserId().trim()
  const wording = trimmed(request.wording)
  const remark = trimmed(request.remark)
  const group = firstNonEmpty(
    request.groupID,
    record?.groupFriendContextGroupId,
    record?.activeGroupId,
    record?.activeVipGroupId,
    record?.vipContextGroupId,
  )
  const target = firstNonEmpty(request.userID, request.to)
  const morvalenId = trimmed(request.mvMorvalenId)

  if (!isSingleImIdentity()) return void toast.error(t('KitContact.addByMorvalenIdOnlyShort'))
  if (!realUserId) return void toast.error(t('KitContact.signInFirst'))
  try {
    // A user found by morvalen ID is asked by that ID: a group context left over from an earlier
    // profile would otherwise send the request through a group the two may not share.
    const viaSearch = morvalenId !== '' && !trimmed(request.groupID)
    if (group && target && !viaSearch) await viaGroup(realUserId, group, target, wording, remark)
    else await viaMorvalenId(realUserId, morvalenId || target, wording, remark)
  } catch (error) {
    toast.error(errorText(error) || t('KitContact.applicationFailed'))
  }
}

export async function acceptFriendRequest(userId: string): Promise<boolean> {
  try {
    await KitFriendService.acceptFriendApplication({ userID: userId, type: FRIEND_APPLICATION_AGREE_AND_ADD })
  } catch (error) {
    console.warn('accept friend application failed:', error)
    toast.error(t('KitContact.acceptFailed'))
    return false
  }
  const realUserId = getRealUserId()
  if (isSingleImIdentity() && realUserId) {
    await notifyFriendAccepted({ user_id: realUserId, to_user_id: userId }).catch((error: unknown) =>
      console.warn('friend accept notify failed:', error),
    )
  }
  toast.success(t('KitContact.acceptSucceeded'))
  return true
}

export async function refuseFriendRequest(userId: string, morvalenId?: string): Promise<boolean> {
  try {
    await KitFriendService.refuseFriendApplication(userId)
  } catch (error) {
    console.warn('refuse friend application failed:', error)
    toast.error(t('KitContact.refuseFailed'))
    return false
  }
  toast.success(t('KitContact.refuseSucceeded'))
  const realUserId = getRealUserId()
  if (isSingleImIdentity() && realUserId) {
    const body: Record<string, unknown> = { user_id: realUserId, from_user_id: userId }
    if (morvalenId) body.from_morvalen_id = morvalenId
    await rejectFriendViaBackend(body).catch((error: unknown) => console.warn('reject notify failed:', error))
  }
  return true
}
