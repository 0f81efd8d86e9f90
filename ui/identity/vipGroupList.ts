// The VIP group list kept in the session record: which groups ask for the shadow identity, and,
// for the groups the account owns, who stands behind each member's chat ID.
import { KitChatEngine } from '@/chat-service'
import { getLoginInfo, patchLoginInfo, type OwnedGroupMember, type VipGroupEntry } from '@/session'
import { readCustomFieldAnyForm } from './customFields'

/** Member custom fields that member lists and member profiles of a VIP group ask for. */
export const VIP_MEMBER_CUSTOM_FIELD_FILTER: readonly string[] = ['mv_real', 'mv_pub']

const OWNER_REAL_FIELD = 'mv_owner_real'
/** The service's status of a group whose VIP mode is not in force. */
const VIP_STATUS_SUSPENDED = 2
const READY_ATTEMPTS = 24
const READY_INTERVAL_MS = 150

export const getVipGroups = (): VipGroupEntry[] => getLoginInfo()?.vipGroups ?? []
export const getOwnedGroupMembers = (): OwnedGroupMember[] => getLoginInfo()?.ownedGroupMembers ?? []

export function isVipGroupUsable(entry: VipGroupEntry | null | undefined): boolean {
  if (!entry) return false
  return entry.vip_enabled !== false && Number(entry.vip_status ?? 0) !== VIP_STATUS_SUSPENDED
}

export function isVipGroupId(groupId: string | null | undefined): boolean {
  if (!groupId) return false
  return isVipGroupUsable(getVipGroups().find((entry) => entry?.group_id === groupId))
}

/** The record's entries by group ID; entries without one are dropped. */
function entriesById(): Map<string, VipGroupEntry> {
  const byId = new Map<string, VipGroupEntry>()
  for (const entry of getVipGroups()) {
    if (entry && typeof entry.group_id === 'string' && entry.group_id && !byId.has(entry.group_id)) {
      byId.set(entry.group_id, entry)
    }
  }
  return byId
}

const newEntry = (groupId: string, role: string): VipGroupEntry => ({
  group_id: groupId,
  role,
  vip_enabled: true,
  vip_status: 0,
})

function addGroup(groupId: string, role: string): void {
  if (!groupId || !getLoginInfo()) return
  const byId = entriesById()
  // A listed group keeps its entry as it is, role included.
  if (byId.has(groupId)) return
  byId.set(groupId, newEntry(groupId, role))
  patchLoginInfo({ vipGroups: [...byId.values()] })
}

export const addOwnerGroup = (groupId: string): void => addGroup(groupId, 'owner')
export const addMemberGroup = (groupId: string): void => addGroup(groupId, 'member')

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

async function joinedGroupsWhenReady(): Promise<Array<Record<string, unknown>>> {
  for (let attempt = 0; attempt < READY_ATTEMPTS; attempt++) {
    const chat = KitChatEngine.chat
    if (typeof chat?.getGroupList === 'function' && chat.isReady()) {
      const { data } = await chat.getGroupList()
      return (data?.groupList ?? []) as unknown as Array<Record<string, unknown>>
    }
    await pause(READY_INTERVAL_MS)
  }
  return []
}

/** Adds the VIP groups that the signed-in identity has joined (they carry the owner's real ID). */
export async function mergeJoinedVipGroups(): Promise<void> {
  if (!getLoginInfo()?.realUserId) return
  try {
    const byId = entriesById()
    for (const group of await joinedGroupsWhenReady()) {
      const groupId = typeof group.groupID === 'string' ? group.groupID : ''
      if (!groupId || byId.has(groupId)) continue
      const ownerReal =
        readCustomFieldAnyForm(group.groupCustomField, OWNER_REAL_FIELD) ||
        readCustomFieldAnyForm(group.customInfo, OWNER_REAL_FIELD)
      if (ownerReal) byId.set(groupId, newEntry(groupId, 'member'))
    }
    patchLoginInfo({ vipGroups: [...byId.values()] })
  } catch (error) {
    console.warn('[VIP] mergeJoinedVipGroups:', error)
  }
}

export function ownedMemberRealId(groupId: string, imUserId: string): string {
  if (!groupId || !imUserId) return ''
  const found = getOwnedGroupMembers().find((m) => m?.group_id === groupId && m?.im_user_id === imUserId)
  return found?.real_user_id ? String(found.real_user_id) : ''
}

/** What the owner of a VIP group reads in place of a shadow member's name. */
export function displayNameForOwnedMember(groupId: string, imUserId: string, fallbackName?: string): string {
  return ownedMemberRealId(groupId, imUserId) || fallbackName || imUserId
}

export function saveVipPackFromLogin(vipGroups: VipGroupEntry[], ownedGroupMembers: OwnedGroupMember[]): void {
  patchLoginInfo({ vipGroups, ownedGroupMembers })
}

export function mergeBackendGroups(groups: ReadonlyArray<{ group_id?: string; is_owner?: unknown }>): void {
  for (const group of groups) {
    if (!group?.group_id) continue
    if (group.is_owner) addOwnerGroup(group.group_id)
    else addMemberGroup(group.group_id)
  }
}
