// Friend operations of the screens: the friend list, adding, checking and deleting friends, and
// friend applications.
import { friends, session } from '../engine/chatEngine'
import { ok } from '../result'
import { store } from '../store'
import type { ChatResult, CustomField, Friend, FriendApplication, FriendCheckResult } from '../types'
import { FRIEND_APPLICATION_AGREE_AND_ADD, FRIEND_CHECK_TYPE_BOTH, FRIEND_DELETE_TYPE_BOTH } from '../vocabulary'
import { request } from './request'

type CheckResults = { successUserIDList: FriendCheckResult[]; failureUserIDList: FriendCheckResult[] }
type AddResult = { userID: string; code: number; message: string }

const ignoreFailure = () => undefined

export const KitFriendService = {
  async getFriendList(): Promise<ChatResult<Friend[]>> {
    return ok(await friends.refreshFriends())
  },
  /**
   * Sends a friend application. Resolves for the outcomes that leave a relation in place (0 added,
   * 30539 waiting for the target, 30015 already friends) with `data.code`; rejects for refusals.
   */
  async addFriend(options: {
    to: string
    source?: string
    wording?: string
    remark?: string
    type?: string
  }): Promise<ChatResult<AddResult>> {
    const d = await session.call<AddResult>('friend.add', options)
    void friends.refreshFriends().catch(ignoreFailure)
    void friends.refreshApplications().catch(ignoreFailure)
    return ok(d)
  },
  async checkFriend(options: { userIDList: string[]; type?: string }): Promise<ChatResult<CheckResults>> {
    return request<CheckResults>('friend.check', { type: FRIEND_CHECK_TYPE_BOTH, ...options })
  },
  async deleteFriend(options: { userIDList: string[]; type?: string }): Promise<ChatResult<{ successUserIDList: string[] }>> {
    const d = await session.call<{ successUserIDList: string[] }>('friend.delete', {
      type: FRIEND_DELETE_TYPE_BOTH,
      ...options,
    })
    void friends.refreshFriends().catch(ignoreFailure)
    return ok(d)
  },
  async getFriendProfile(options: {
    userIDList: string[]
  }): Promise<ChatResult<{ friendList: Friend[]; failureUserIDList: string[] }>> {
    return request<{ friendList: Friend[]; failureUserIDList: string[] }>('friend.profile', options)
  },
  async updateFriend(options: { userID: string; remark?: string; friendCustomField?: CustomField[] }): Promise<ChatResult<Friend>> {
    const d = await session.call<{ friend: Friend }>('friend.update', options)
    void friends.refreshFriends().catch(ignoreFailure)
    return ok(d.friend)
  },
  async acceptFriendApplication(options: {
    userID: string
    remark?: string
    type?: string
  }): Promise<ChatResult<{ userID: string }>> {
    await session.call('friend.accept', { type: FRIEND_APPLICATION_AGREE_AND_ADD, ...options })
    void friends.refreshFriends().catch(ignoreFailure)
    void friends.refreshApplications().catch(ignoreFailure)
    return ok({ userID: options.userID })
  },
  async refuseFriendApplication(userOrOptions: string | { userID: string }): Promise<ChatResult<{ userID: string }>> {
    const userID = typeof userOrOptions === 'string' ? userOrOptions : userOrOptions?.userID
    await session.call('friend.refuse', { userID })
    void friends.refreshApplications().catch(ignoreFailure)
    return ok({ userID })
  },
  async setFriendApplicationRead(): Promise<ChatResult<Record<string, never>>> {
    await session.call('friend.applicationsRead')
    store.update('friend', 'friendApplicationUnreadCount', 0)
    return ok({})
  },
  async getFriendApplicationList(): Promise<
    ChatResult<{ friendApplicationList: FriendApplication[]; unreadCount: number }>
  > {
    const d = await friends.refreshApplications()
    return ok({ friendApplicationList: d.applicationList, unreadCount: d.unreadCount })
  },
}
