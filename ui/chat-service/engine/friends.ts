// The user's friend list, friend applications and blacklist, fetched from the service into the
// stores whenever the service says they changed.
import { store } from '../store'
import type { Friend, FriendApplication, UserProfile } from '../types'
import type { ServiceCall } from './session'

export class Friends {
  constructor(private readonly call: ServiceCall) {}

  async refreshFriends(): Promise<Friend[]> {
    const d = await this.call<{ friendList: Friend[] }>('friend.list')
    store.update('friend', 'friendList', d.friendList)
    return d.friendList
  }

  async refreshApplications(): Promise<{ applicationList: FriendApplication[]; unreadCount: number }> {
    const d = await this.call<{ applicationList: FriendApplication[]; unreadCount: number }>('friend.applications')
    store.update('friend', 'friendApplicationList', d.applicationList)
    store.update('friend', 'friendApplicationUnreadCount', d.unreadCount)
    return d
  }

  async refreshBlacklist(): Promise<UserProfile[]> {
    const d = await this.call<{ blacklist: UserProfile[] }>('user.blacklist')
    store.update('user', 'userBlacklist', d.blacklist)
    return d.blacklist
  }
}
