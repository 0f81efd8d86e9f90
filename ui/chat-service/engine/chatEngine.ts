// The chat engine: signs in over one connection, keeps the stores in step with the service's
// events, reconnects with backoff and resynchronises exactly by per-conversation sequence.
// Here its parts are made and joined; each part's file says what it keeps.
import { ok } from '../result'
import { store } from '../store'
import type { ChatResult, Message } from '../types'
import { ConversationList } from './conversationList'
import { dispatchEvent, type EngineParts } from './eventHandlers'
import { Friends } from './friends'
import { Groups } from './groups'
import { Outbox } from './outbox'
import { Session, type ServiceCall } from './session'
import { Timeline } from './timeline'

export const session = new Session({
  onEvent: (event) => dispatchEvent(event, parts),
  afterSignIn: (generation) => afterSignIn(generation),
  onSignedOut: () => {
    outbox.failAll()
    timeline.reset()
    conversations.reset()
  },
})
const call: ServiceCall = (op, data) => session.call(op, data)
const userID = () => session.userID

export const timeline: Timeline = new Timeline({
  userID,
  call,
  onArrived: (message, wasPending) => conversations.arrived(message, wasPending),
  onSeenInOpenConversation: (conversationID) => conversations.markRead(conversationID),
})
export const conversations: ConversationList = new ConversationList({
  userID,
  call,
  newestOpenSequence: (floor) => timeline.newestSequence(floor),
})
export const outbox = new Outbox(session, timeline)
export const friends = new Friends(call)
export const groups = new Groups(call, conversations, timeline)
const parts: EngineParts = { session, timeline, conversations, friends, groups }

store.attachModels({
  message: (id) => timeline.get(id),
  conversation: (id) => conversations.get(id),
})

/** Everything the screens expect right after sign-in, and the exact catch-up after a reconnect. */
async function afterSignIn(generation: number): Promise<void> {
  const results = await Promise.allSettled([
    conversations.refresh(),
    friends.refreshFriends(),
    friends.refreshApplications(),
    groups.refresh(),
    friends.refreshBlacklist(),
  ])
  if (generation !== session.generation) return
  for (const r of results) if (r.status === 'rejected') console.warn('[chat-service] sync:', r.reason)
  await timeline.catchUp()
  // Sends that were under way go out again with the same IDs; the service stores each once.
  outbox.resendAll()
}

/** Opens a conversation: loads its first page and marks it read. Empty ID closes it. */
export async function switchConversation(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
  store.update('chat', 'typingStatus', false)
  store.update('chat', 'typingInfo', null)
  store.update('chat', 'quoteMessage', {})
  timeline.startOpenList()
  store.update('chat', 'isCompleted', false)
  store.update('conversation', 'currentConversationID', conversationID)
  if (!conversationID) {
    store.update('conversation', 'currentConversation', null)
    return ok({ conversationID })
  }
  let conv = conversations.get(conversationID)
  if (!conv) {
    const fetched = await conversations.fetch(conversationID)
    if (store.getData('conversation', 'currentConversationID') !== conversationID) return ok({ conversationID })
    conversations.upsert(fetched)
    conv = conversations.get(conversationID)
  }
  store.update('conversation', 'currentConversation', conv ?? null)
  const source = store.getData('chat', 'messageSource')
  if (source) {
    await timeline.loadAround(source as Message)
  } else {
    await timeline.loadOlder(conversationID)
  }
  conversations.markRead(conversationID)
  return ok({ conversationID })
}
