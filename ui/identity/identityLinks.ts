// Who stands behind a shadow ID, as far as this user may know it: friends of the real identity
// carry their shadow ID in the friend custom field "VShadow".
import { FRIEND_CHECK_TYPE_BOTH, FRIEND_RELATION_BOTH_WAY, KitFriendService } from '@/chat-service'
import { readCustomField } from './customFields'

const SHADOW_PREFIX = 'vs_'
const FRIEND_SHADOW_FIELD = 'VShadow'
const BOTH_WAY_RESULTS = new Set<unknown>([FRIEND_RELATION_BOTH_WAY, 'CheckResult_Type_BothWay'])

export const isShadowUserId = (userId: string | null | undefined): boolean =>
  typeof userId === 'string' && userId.startsWith(SHADOW_PREFIX)

/** Shadow ID -> real user ID, for the friends of the real identity. */
let shadowToRealMap: Record<string, string> = {}

type Loose = Record<string, unknown>

function friendShadowId(friend: Loose): string {
  const profile = (friend.profile ?? {}) as Loose
  const field = friend.friendCustomFriend ?? friend.friendCustomField ?? profile.friendCustomField
  if (Array.isArray(field)) {
    const entry = (field as Loose[]).find(
      (e) => e && (e.key ?? e.Key) === FRIEND_SHADOW_FIELD && readCustomField([e], FRIEND_SHADOW_FIELD) !== '',
    )
    if (entry) return readCustomField([entry], FRIEND_SHADOW_FIELD)
  }
  const info = friend.friendCustomInfo
  if (info && typeof info === 'object') {
    const value = (info as Loose)[FRIEND_SHADOW_FIELD]
    if (value !== undefined && value !== null && value !== '') return String(value)
  }
  return ''
}

export function rebuildShadowToRealMap(friendList: readonly unknown[] | null | undefined): void {
  const next: Record<string, string> = {}
  for (const item of friendList ?? []) {
    if (!item || typeof item !== 'object') continue
    const friend = item as Loose
    const profile = (friend.profile ?? {}) as Loose
    const userId = String(friend.userID || profile.userID || '')
    if (!userId || isShadowUserId(userId)) continue
    const shadowId = friendShadowId(friend)
    if (shadowId) next[shadowId] = userId
  }
  shadowToRealMap = next
}

export const lookupRealUserId = (shadowId: string | null | undefined): string =>
  (shadowId && Object.hasOwn(shadowToRealMap, shadowId) ? shadowToRealMap[shadowId] : '') ?? ''

/** A user ID as a person may read it: a shadow ID shows the real user behind it when known. */
export function displayUserId(userId: string | null | undefined): string {
  if (!userId) return ''
  if (!isShadowUserId(userId)) return userId
  return lookupRealUserId(userId) || userId.slice(SHADOW_PREFIX.length)
}

export const withoutShadowIds = (userIds: readonly (string | null | undefined)[]): string[] =>
  userIds.filter((id): id is string => !!id && !isShadowUserId(id))

/** True only when the chat service confirms a friendship both ways; any failure counts as not. */
export async function isBothWayFriend(userId: string): Promise<boolean> {
  if (!userId) return false
  try {
    const { data } = await KitFriendService.checkFriend({ userIDList: [userId], type: FRIEND_CHECK_TYPE_BOTH })
    const list = (data as unknown as Loose)?.successUserIDList ?? data
    const first = (Array.isArray(list) ? list[0] : undefined) as Loose | undefined
    return BOTH_WAY_RESULTS.has(first?.relation ?? first?.resultCode)
  } catch {
    return false
  }
}
