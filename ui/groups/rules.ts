// Who may do what in a group, and what the panel shows for a group's type and join option. Pure
// functions over the group's type, options and the user's role, so each rule is checked in a table.
import { TYPES } from '@/chat-service'
import type { GroupMember, GroupProfile } from '@/chat-service'

type GroupFacts = Pick<GroupProfile, 'type' | 'inviteOption'>
type Role = string | undefined

const isOwner = (role: Role) => role === TYPES.GRP_MBR_ROLE_OWNER
const isAdmin = (role: Role) => role === TYPES.GRP_MBR_ROLE_ADMIN

export const roleIsOwner = isOwner

/** Adding members: always in a discussion group; in a private group as its invite option allows. */
export function canAddMembers(group: GroupFacts, role: Role): boolean {
  if (group.type === TYPES.GRP_WORK) return true
  if (group.type !== TYPES.GRP_PUBLIC) return false
  if (group.inviteOption === TYPES.JOIN_OPTIONS_DISABLE_APPLY) return false
  if (group.inviteOption === TYPES.JOIN_OPTIONS_NEED_PERMISSION) return isOwner(role) || isAdmin(role)
  return true
}

/** Name and announcement: the owner, and everyone in a discussion group. */
export function canEditProfile(group: Pick<GroupProfile, 'type'>, role: Role): boolean {
  return group.type === TYPES.GRP_WORK || isOwner(role)
}

export function showsAdminTab(group: Pick<GroupProfile, 'type'>, role: Role): boolean {
  return isOwner(role) && group.type !== TYPES.GRP_WORK
}

/**
 * How many member avatars the main view's strip shows: three, one more where the "+" button is
 * absent, one more where the "-" button (owner only) is absent, so the row stays equally full.
 */
export function stripAvatarCount(addShown: boolean, role: Role): number {
  return 3 + (addShown ? 0 : 1) + (isOwner(role) ? 0 : 1)
}

export function showsTransfer(group: Pick<GroupProfile, 'type'>, role: Role, loadedMembers: number): boolean {
  return isOwner(role) && loadedMembers > 1 && group.type !== TYPES.GRP_PUBLIC
}

/** The closing action: the owner of a group that is not a discussion group dismisses it, others quit. */
export function closingAction(group: Pick<GroupProfile, 'type'>, role: Role): 'dismiss' | 'quit' {
  return isOwner(role) && group.type !== TYPES.GRP_WORK ? 'dismiss' : 'quit'
}

/**
 * In a private group that is not protected by shadow identities, a plain member may look only at
 * the owner's and the admins' profiles; everywhere else any profile opens.
 */
export function canOpenMemberProfile(
  group: Pick<GroupProfile, 'type'>,
  role: Role,
  member: Pick<GroupMember, 'role'>,
  vipGroup: boolean,
): boolean {
  if (group.type !== TYPES.GRP_PUBLIC || vipGroup) return true
  if (isOwner(role) || isAdmin(role)) return true
  return isOwner(member.role) || isAdmin(member.role)
}

export function isMuted(member: Pick<GroupMember, 'muteUntil'>, nowSeconds: number): boolean {
  return (member.muteUntil ?? 0) > nowSeconds
}

const TYPE_LABELS: Record<string, string> = {
  [TYPES.GRP_WORK]: 'KitGroup.workLabel',
  [TYPES.GRP_PUBLIC]: 'KitGroup.privateLabel',
  [TYPES.GRP_MEETING]: 'KitGroup.meetingLabel',
  [TYPES.GRP_AVCHATROOM]: 'KitGroup.avChatRoomLabel',
  [TYPES.GRP_COMMUNITY]: 'KitGroup.communityLabel',
}
const JOIN_LABELS: Record<string, string> = {
  [TYPES.JOIN_OPTIONS_FREE_ACCESS]: 'KitGroup.joinFree',
  [TYPES.JOIN_OPTIONS_NEED_PERMISSION]: 'KitGroup.joinNeedPermission',
  [TYPES.JOIN_OPTIONS_DISABLE_APPLY]: 'KitGroup.joinDisabled',
}
/** Language-pack keys of a group type's and a join option's label; '' for an unknown value. */
export const typeLabelKey = (type: string | undefined) => TYPE_LABELS[type ?? ''] ?? ''
export const joinOptionLabelKey = (option: string | undefined) => JOIN_LABELS[option ?? ''] ?? ''

/**
 * A random chat group ID for a discussion group: `minLength` to `maxLength` decimal digits, never
 * starting with 0. `random` returns numbers in [0, 1).
 */
export function generateGroupId(minLength: number, maxLength: number, random: () => number = Math.random): string {
  const length = minLength + Math.floor(random() * (maxLength - minLength + 1))
  let id = String(1 + Math.floor(random() * 9))
  while (id.length < length) id += String(Math.floor(random() * 10))
  return id
}

/** The member IDs a private group is created with: trimmed, no blanks, no owner, no repeats, in order. */
export function creationMemberIds(ids: readonly string[], ownerId: string): string[] {
  const out: string[] = []
  for (const raw of ids) {
    const id = raw.trim()
    if (id && id !== ownerId && !out.includes(id)) out.push(id)
  }
  return out
}
