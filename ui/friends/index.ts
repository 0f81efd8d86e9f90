// The friend flows: search, requests, answers to requests, and opening a user's profile or chat.
export * from './contactItem'
export { friendResultText, isFriendResultSuccess, readAddResult } from './friendResult'
export { requestFriend, sendFriendApplication, acceptFriendRequest, refuseFriendRequest } from './friendRequests'
export type { FriendRequest } from './friendRequests'
export { searchContact, setContactSearching, emptySearchResult } from './contactSearch'
export {
  isContactFriend,
  showRealUserProfile,
  openVipGroupUserProfile,
  resolveC2CChatUserId,
  enterConversationFromContact,
  openMemberProfile,
} from './contactProfile'
export { displayUserId, isShadowUserId, isSingleImIdentity, getVipContextGroupId } from './identity'
