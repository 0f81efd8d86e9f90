// Named operations of the member API used by the identity, friend and group features. Each takes
// the wire fields of its endpoint; fixed fields go first so a caller's field of the same name wins.
// `user_id` is always the real chat user ID of the signed-in account (`getRealUserId`).
import { API_ENDPOINTS } from './endpoints'
import { send, type ApiEnvelope } from './request'

export type ApiFields = Record<string, unknown>

const onChosenLine =
  (path: string, fixed: ApiFields = {}) =>
  <T extends ApiEnvelope = ApiEnvelope>(fields: ApiFields = {}): Promise<T> =>
    send<T>(path, { ...fixed, ...fields })

const onMainLine =
  (path: string) =>
  <T extends ApiEnvelope = ApiEnvelope>(fields: ApiFields = {}): Promise<T> =>
    send<T>(path, { ...fields }, { line: 'main' })

function listField(envelope: ApiEnvelope, name: string): unknown[] {
  const value = envelope[name]
  return Array.isArray(value) ? value : []
}

export const prepareImIdentity = onChosenLine(API_ENDPOINTS.IM_IDENTITY_PREPARE)
export const resolveImIdentityInGroup = onChosenLine(API_ENDPOINTS.IM_IDENTITY_RESOLVE)
export const joinGroupViaBackend = onChosenLine(API_ENDPOINTS.GROUP_JOIN, { silence: 1 })
export const inviteGroupMembersViaBackend = onChosenLine(API_ENDPOINTS.GROUP_MEMBER_INVITE, { silence: 1 })
export const ensureGlobalShadow = onChosenLine(API_ENDPOINTS.SHADOW_ENSURE)
export const syncFriendShadow = onChosenLine(API_ENDPOINTS.FRIEND_SHADOW_SYNC)

/**
 * The shadow identity's chat profile is kept in step by the account service itself, so there is
 * nothing to send; callers still get the usual success envelope.
 */
export async function syncImProfileToShadow(_fields: ApiFields = {}): Promise<ApiEnvelope> {
  return { success: true }
}

export async function fetchPrivateGroupsCreatedList(userId: string, groupIds?: readonly string[]): Promise<unknown[]> {
  const body: ApiFields = { user_id: userId }
  if (groupIds && groupIds.length > 0) body.group_ids = [...groupIds]
  return listField(await send(API_ENDPOINTS.PRIVATE_GROUPS_CREATED_LIST, body), 'groups')
}

export const searchUserByMorvalenId = onChosenLine(API_ENDPOINTS.FRIEND_SEARCH)
// Friend requests always go to the main line: the service that authorises them lives there.
export const requestFriendViaBackend = onMainLine(API_ENDPOINTS.FRIEND_REQUEST)
export const checkFriendFromGroup = onChosenLine(API_ENDPOINTS.FRIEND_CHECK_FROM_GROUP)
export const requestFriendFromGroup = onMainLine(API_ENDPOINTS.FRIEND_REQUEST_FROM_GROUP)
export const acceptFriendViaBackend = onChosenLine(API_ENDPOINTS.FRIEND_ACCEPT)
export const notifyFriendAccepted = onChosenLine(API_ENDPOINTS.FRIEND_ACCEPT_NOTIFY)
export const rejectFriendViaBackend = onChosenLine(API_ENDPOINTS.FRIEND_REJECT)

export async function fetchIncomingFriendRequests(userId: string): Promise<unknown[]> {
  return listField(await send(API_ENDPOINTS.FRIEND_LIST, { user_id: userId }), 'requests')
}

export const resolveMorvalenIdByUserId = onChosenLine(API_ENDPOINTS.MORVALEN_ID_RESOLVE)

export function fetchMorvalenIdProfile<T extends ApiEnvelope = ApiEnvelope>(userId: string): Promise<T> {
  return send<T>(API_ENDPOINTS.MORVALEN_ID_INFO, { user_id: userId })
}

export const changeMorvalenId = onChosenLine(API_ENDPOINTS.MORVALEN_ID_CHANGE)
export const updateMorvalenSearchPrivacy = onChosenLine(API_ENDPOINTS.PRIVACY_MORVALEN)
export const resolveGroupNo = onChosenLine(API_ENDPOINTS.GROUP_NO_RESOLVE)
export const fetchGroupNo = onChosenLine(API_ENDPOINTS.GROUP_NO_GET)
export const updateGroupNo = onChosenLine(API_ENDPOINTS.GROUP_NO_UPDATE)
