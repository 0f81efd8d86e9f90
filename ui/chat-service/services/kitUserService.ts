// User operations of the screens: profiles, the blacklist, and the user's own display settings.
import { CHAT_ERROR, TYPES } from '../constants'
import { friends, session } from '../engine/chatEngine'
import { chatError } from '../errors'
import { c2cPeerOf } from '../ids'
import { ok } from '../result'
import { store } from '../store'
import { uploadFile, type UploadSource } from '../upload'
import type { ChatResult, UserProfile, UserStatus } from '../types'

export const KitUserService = {
  /** Without arguments the signed-in user's own profile (an object); with IDs a list. */
  async getUserProfile(options?: { userIDList?: string[] }): Promise<ChatResult<UserProfile | UserProfile[]>> {
    if (!options?.userIDList) {
      const d = await session.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: [session.userID] })
      const own = d.profileList[0]
      if (!own) throw chatError(CHAT_ERROR.USER_NOT_FOUND, 'The signed-in user has no profile.')
      store.update('user', 'userProfile', own)
      return ok(own)
    }
    const d = await session.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: options.userIDList })
    return ok(d.profileList)
  },
  async updateMyProfile(options: Partial<Omit<UserProfile, 'userID'>>): Promise<ChatResult<UserProfile>> {
    const d = await session.call<{ profile: UserProfile }>('user.update', options)
    store.update('user', 'userProfile', d.profile)
    return ok(d.profile)
  },
  /**
   * Uploads a picture for the user's own avatar and resolves to the address it is served under;
   * `updateMyProfile` with that address makes it the avatar.
   */
  async uploadAvatarImage(file: UploadSource): Promise<ChatResult<{ url: string }>> {
    const uploaded = await uploadFile(file, session.uploadCredentials(), () => undefined)
    return ok({ url: uploaded.url })
  },
  async addToBlacklist(options: { userIDList: string[] }): Promise<ChatResult<string[]>> {
    await session.call('user.blacklistAdd', options)
    await friends.refreshBlacklist().catch(() => undefined)
    void friends.refreshFriends().catch(() => undefined)
    return ok(options.userIDList)
  },
  async removeFromBlacklist(options: { userIDList: string[] }): Promise<ChatResult<string[]>> {
    await session.call('user.blacklistRemove', options)
    await friends.refreshBlacklist().catch(() => undefined)
    return ok(options.userIDList)
  },
  async getBlacklist(): Promise<ChatResult<UserProfile[]>> {
    return ok(await friends.refreshBlacklist())
  },
  /** The user's own setting: show read receipts. */
  setDisplayMessageReadReceipt(display: boolean): void {
    store.update('user', 'displayMessageReadReceipt', Boolean(display))
  },
  /** The user's own setting: show the online dots; subscribing keeps `userStatusList` current. */
  async switchUserStatus(options: { displayOnlineStatus: boolean }): Promise<ChatResult<Record<string, never>>> {
    store.update('user', 'displayOnlineStatus', Boolean(options?.displayOnlineStatus))
    if (options?.displayOnlineStatus) await KitUserService.refreshUserStatus()
    return ok({})
  },
  /** Online status of the given users; by default of every friend and one-to-one peer. */
  async refreshUserStatus(userIDList?: string[]): Promise<ChatResult<Map<string, UserStatus>>> {
    const ids =
      userIDList ??
      store
        .getData('friend', 'friendList')
        .map((f) => f.userID)
        .concat(
          store
            .getData('conversation', 'conversationList')
            .filter((c) => c.type === TYPES.CONV_C2C)
            .map((c) => c2cPeerOf(c.conversationID)),
        )
    const d = await session.call<{ statusList: UserStatus[] }>('user.status', { userIDList: [...new Set(ids)] })
    const map = new Map(store.getData('user', 'userStatusList'))
    for (const s of d.statusList) map.set(s.userID, s)
    store.update('user', 'userStatusList', map)
    return ok(map)
  },
}
