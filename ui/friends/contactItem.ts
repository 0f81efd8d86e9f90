// The one contact the contact card shows, and the store keys through which the contact view, the
// add-friend search and the friend flows share it.
import { KitStore } from '@/chat-service'
import type { UserProfile } from '@/chat-service'

/**
 * A user, a friend, a friend application or a group, as the card shows it. The chat service's
 * profile fields, plus the marks the friend flows add.
 */
export interface ContactItem {
  userID?: string
  nick?: string
  avatar?: string
  selfSignature?: string
  remark?: string
  /** Only entries of the friend list carry it. */
  addTime?: number
  /** Friend applications: sent to me or sent by me; groups: the group type. */
  type?: string
  wording?: string
  profile?: Partial<UserProfile>
  groupID?: string
  name?: string
  selfInfo?: { role?: string }
  /** The morvalen ID under which the search found the user. */
  mvMorvalenId?: string
  /** A request from the signed-in user to this user waits for an answer. */
  hasPending?: boolean
  /** The group from which the profile was opened; a friend request from the card goes through it. */
  mvGroupFriendContext?: string
}

export interface ContactSearchResult {
  user: { label: string; list: ContactItem[] }
  group: { label: string; list: ContactItem[] }
}

export const CONTACT_INFO_KEY = 'currentContactInfo'
export const CONTACT_SEARCH_RESULT_KEY = 'currentContactSearchResult'
export const CONTACT_SEARCHING_KEY = 'currentContactSearchingStatus'
export const CONTACT_LIST_KEY = 'currentContactListKey'

export function currentContact(): ContactItem | null {
  return (KitStore.getData('custom', CONTACT_INFO_KEY) as ContactItem | null | undefined) ?? null
}

export function showContact(item: ContactItem | null): void {
  KitStore.update('custom', CONTACT_INFO_KEY, item)
}

export function openContactList(key: string): void {
  KitStore.update('custom', CONTACT_LIST_KEY, key)
}

export const isGroupItem = (item: ContactItem | null | undefined): boolean => Boolean(item?.groupID)
