// The add-friend search of the contact view: by morvalen ID through the account service, or, for
// an account with two chat identities, by chat user ID on the chat service.
import { searchUserByMorvalenId } from '@/api/memberApi'
import { KitSearchService, KitStore } from '@/chat-service'
import type { UserProfile } from '@/chat-service'
import { t } from '@/i18n'
import { getRealUserId } from '@/session'
import { CONTACT_SEARCH_RESULT_KEY, CONTACT_SEARCHING_KEY, type ContactItem, type ContactSearchResult } from './contactItem'
import { isSingleImIdentity } from './identity'

interface FoundProfile {
  morvalen_id?: unknown
  user_id?: unknown
  nickname?: unknown
  has_pending?: unknown
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '')

export function emptySearchResult(): ContactSearchResult {
  return {
    user: { label: t('KitContact.searchUsers'), list: [] },
    group: { label: t('KitContact.searchGroups'), list: [] },
  }
}

/** A search hit as a contact item; missing fields fall back to the morvalen ID searched for. */
export function foundUserItem(found: FoundProfile, searched: string): ContactItem {
  const morvalenId = text(found.morvalen_id) || searched
  const userID = text(found.user_id) || morvalenId
  const nick = text(found.nickname) || morvalenId
  return { userID, nick, mvMorvalenId: morvalenId, hasPending: Boolean(found.has_pending), profile: { userID, nick } }
}

async function searchByMorvalenId(input: string): Promise<ContactItem[]> {
  const realUserId = getRealUserId()
  if (!realUserId) return []
  const morvalenId = input.trim()
  try {
    const answer = await searchUserByMorvalenId({ user_id: realUserId, morvalen_id: morvalenId })
    const data = answer.data && typeof answer.data === 'object' ? (answer.data as Record<string, unknown>) : {}
    const found = (answer.profile ?? data.profile) as FoundProfile | null | undefined
    return found && typeof found === 'object' ? [foundUserItem(found, morvalenId)] : []
  } catch (error) {
    console.warn('search morvalen id error', error)
    return []
  }
}

async function searchByChatUserId(input: string): Promise<ContactItem[]> {
  try {
    const { data } = await KitSearchService.searchUser(input)
    return data.user.map((p: UserProfile) => ({ ...p }))
  } catch (error) {
    console.warn('search user error', error)
    return []
  }
}

/** Runs one search and writes its result to the store; nothing for an empty input. */
export async function searchContact(input: string): Promise<ContactItem[] | null> {
  if (!input) return null
  const users = isSingleImIdentity() ? await searchByMorvalenId(input) : await searchByChatUserId(input)
  const result = emptySearchResult()
  result.user.list = users
  KitStore.update('custom', CONTACT_SEARCH_RESULT_KEY, result)
  return users
}

export function setContactSearching(searching: boolean): void {
  KitStore.update('custom', CONTACT_SEARCHING_KEY, searching)
  // No result until a search has run: "无搜索结果" is the answer to a search, not to an empty field.
  if (searching) KitStore.update('custom', CONTACT_SEARCH_RESULT_KEY, null)
}
