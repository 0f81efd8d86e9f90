// What each event the service pushes does to the engine's state: one handler per event name.
// Events this client does not know are ignored, so a newer service can add some.
import { TYPES } from '../constants'
import type { ServerEvent } from '../connection'
import { store } from '../store'
import type { Conversation, Message, MessageReaction, UserProfile } from '../types'
import type { ConversationList } from './conversationList'
import type { Friends } from './friends'
import type { Groups } from './groups'
import type { Session } from './session'
import type { Timeline } from './timeline'

export interface EngineParts {
  session: Session
  timeline: Timeline
  conversations: ConversationList
  friends: Friends
  groups: Groups
}

type EventData = Record<string, unknown>
type EventHandler = (data: EventData, parts: EngineParts) => void

/**
 * The reaction event is the same for every receiver, so whether the user reacted is read from the
 * names it lists, or kept from before when the list is too short to name everyone.
 */
function withOwnReactions(list: MessageReaction[], known: MessageReaction[], me: string): MessageReaction[] {
  return list.map((r) => ({
    ...r,
    reactedByMyself:
      r.partialUserList.some((u) => u.userID === me) ||
      (r.totalUserCount > r.partialUserList.length &&
        (known.find((k) => k.reactionID === r.reactionID)?.reactedByMyself ?? false)),
  }))
}

const ignoreFailure = () => undefined

// A Map rather than an object, so that an event named like an object property finds nothing.
const HANDLERS = new Map<string, EventHandler>([
  ['kicked', (d, { session }) => session.kick(String(d.reason ?? TYPES.KICKED_OUT_MULT_ACCOUNT))],
  ['message', (d, { timeline }) => timeline.receive([d.message as Message])],
  [
    'messageRevoked',
    (d, { timeline, conversations }) => {
      timeline.patch(String(d.ID), { isRevoked: true, revoker: String(d.revoker ?? '') })
      conversations.patchLastMessage(String(d.conversationID), String(d.ID), { isRevoked: true })
    },
  ],
  ['messageDeleted', (d, { timeline }) => timeline.forget((d.IDs as string[]) ?? [])],
  ['peerRead', (d, { timeline }) => timeline.markPeerRead(String(d.conversationID), Number(d.sequence))],
  [
    'groupReceipt',
    (d, { timeline }) =>
      timeline.patch(String(d.ID), {
        readReceiptInfo: {
          readCount: Number(d.readCount),
          unreadCount: Number(d.unreadCount),
          isPeerRead: Number(d.unreadCount) === 0,
        },
      }),
  ],
  [
    'reaction',
    (d, { timeline, session }) => {
      const known = timeline.get(String(d.ID))?.reactionList ?? []
      const list = (d.reactionList as MessageReaction[]) ?? []
      timeline.patch(String(d.ID), { reactionList: withOwnReactions(list, known, session.userID) })
    },
  ],
  [
    'typing',
    (d) => {
      if (String(d.conversationID) !== store.getData('conversation', 'currentConversationID')) return
      store.update('chat', 'typingInfo', {
        conversationID: String(d.conversationID),
        userID: String(d.from),
        typing: Boolean(d.typing),
      })
      store.update('chat', 'typingStatus', Boolean(d.typing))
    },
  ],
  ['groupSystemNotice', (d, { groups }) => groups.receiveNotice(d.message as Message)],
  ['conversation', (d, { conversations }) => conversations.upsert(d.conversation as Conversation)],
  ['conversationDeleted', (d, { conversations }) => conversations.remove(String(d.conversationID))],
  [
    'friendChanged',
    (_d, { friends, conversations }) => {
      // Remarks show in the conversation list too.
      void friends.refreshFriends().catch(ignoreFailure)
      void conversations.refresh().catch(ignoreFailure)
    },
  ],
  ['friendApplicationChanged', (_d, { friends }) => void friends.refreshApplications().catch(ignoreFailure)],
  ['blacklistChanged', (_d, { friends }) => void friends.refreshBlacklist().catch(ignoreFailure)],
  ['groupChanged', (d, { groups }) => void groups.changed(String(d.groupID ?? ''))],
  [
    'profile',
    (d, { session, conversations }) => {
      const profile = d.profile as UserProfile
      if (profile?.userID === session.userID) store.update('user', 'userProfile', profile)
      conversations.showPeerProfile(profile)
    },
  ],
  [
    'userStatus',
    (d) => {
      const list = new Map(store.getData('user', 'userStatusList'))
      list.set(String(d.userID), {
        userID: String(d.userID),
        statusType: Number(d.statusType),
        customStatus: String(d.customStatus ?? ''),
      })
      store.update('user', 'userStatusList', list)
    },
  ],
])

export function dispatchEvent(event: ServerEvent, parts: EngineParts): void {
  HANDLERS.get(event.event)?.(event.data, parts)
}
