// Search for the screens: a user or a group by its exact ID, and messages through the chat service.
import { CHAT_ERROR, SEARCH_TYPE } from '../constants'
import { session } from '../engine/chatEngine'
import { badArgument, toChatError } from '../errors'
import { ok } from '../result'
import type { ChatResult, GroupProfile, UserProfile } from '../types'
import { KitChatService } from './kitChatService'

export const KitSearchService = {
  /** User search: the profile of exactly the typed user ID. */
  async searchUser(userID: string): Promise<ChatResult<{ user: UserProfile[] }>> {
    if (!userID) return ok({ user: [] })
    const d = await session.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: [userID] })
    return ok({ user: d.profileList })
  },
  async searchGroup(groupID: string): Promise<ChatResult<{ group: GroupProfile[] }>> {
    if (!groupID) return ok({ group: [] })
    try {
      const d = await session.call<{ group: GroupProfile }>('group.search', { groupID })
      return ok({ group: [d.group] })
    } catch (err) {
      const e = toChatError(err)
      if (e.code === CHAT_ERROR.GROUP_NOT_FOUND) return ok({ group: [] })
      throw e
    }
  },
  async search(options: {
    type: string
    keyword: string
  }): Promise<ChatResult<{ user?: UserProfile[]; group?: GroupProfile[] }>> {
    if (options?.type === SEARCH_TYPE.SEARCH_USER) return KitSearchService.searchUser(options.keyword)
    if (options?.type === SEARCH_TYPE.SEARCH_GROUP) return KitSearchService.searchGroup(options.keyword)
    throw badArgument(`unknown search type "${String(options?.type)}"`)
  },
  searchCloudMessages: KitChatService.searchCloudMessages,
}
