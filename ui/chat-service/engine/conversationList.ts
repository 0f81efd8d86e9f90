// The conversation list: kept from the service's list and events, bumped by arriving messages,
// with unread counts, mentions of the user, and read marks sent back to the service.
import { MESSAGE_FOR_SHOW, TYPES } from '../constants'
import { c2cConversationID } from '../ids'
import { ConversationModel, type MessageModel } from '../models'
import { store } from '../store'
import type { Conversation, GroupAtInfo, LastMessage, Message, TextPayload, UserProfile } from '../types'
import type { ServiceCall } from './session'

/** `operationType` of a conversation the user has not left. */
export const STILL_IN_CONVERSATION = 0

export interface ConversationListHooks {
  /** The signed-in user. */
  userID(): string
  call: ServiceCall
  /** The newest sequence loaded in the open conversation, at least `floor`. */
  newestOpenSequence(floor: number): number
}

export function lastMessageOf(m: Message): LastMessage {
  return {
    ID: m.ID,
    lastTime: m.time,
    lastSequence: m.sequence,
    fromAccount: m.from,
    nick: m.nick,
    nameCard: m.nameCard,
    type: m.type,
    payload: m.payload,
    messageForShow: m.type === TYPES.MSG_TEXT ? (m.payload as TextPayload).text : (MESSAGE_FOR_SHOW[m.type] ?? ''),
    isRevoked: m.isRevoked,
    cloudCustomData: m.cloudCustomData,
  }
}

/** The kind of mention a message makes of the user, if any. */
function mentionOf(m: MessageModel, me: string): number | null {
  const mine = m.atUserList.includes(me)
  const all = m.atUserList.includes(TYPES.MSG_AT_ALL)
  if (mine && all) return TYPES.CONV_AT_ALL_AT_ME
  if (all) return TYPES.CONV_AT_ALL
  return mine ? TYPES.CONV_AT_ME : null
}

export class ConversationList {
  private readonly byID = new Map<string, ConversationModel>()
  // The list request under way: a second caller shares it rather than asking for thousands of
  // entries again while the first answer is still coming.
  private loading: Promise<ConversationModel[]> | null = null
  // Whether a whole list arrived since the last sign-out; the events keep it current after that.
  private loaded = false

  constructor(private readonly hooks: ConversationListHooks) {}

  get(id: string): ConversationModel | undefined {
    return this.byID.get(id)
  }

  /** One conversation as the service has it. */
  async fetch(conversationID: string): Promise<Conversation> {
    const d = await this.hooks.call<{ conversation: Conversation }>('conversation.get', { conversationID })
    return d.conversation
  }

  refresh(): Promise<ConversationModel[]> {
    if (!this.loading) {
      const loading = this.load().finally(() => {
        if (this.loading === loading) this.loading = null
      })
      this.loading = loading
    }
    return this.loading
  }

  /**
   * The list of this sign-in: the one already loaded (events keep it current), or the load under
   * way. Only asks the service when neither is there.
   */
  ofSignIn(): Promise<ConversationModel[]> {
    if (this.loading) return this.loading
    if (this.loaded) return Promise.resolve(this.sorted())
    return this.refresh()
  }

  private async load(): Promise<ConversationModel[]> {
    const data = await this.hooks.call<{ conversationList: Conversation[] }>('conversation.list')
    const seen = new Set<string>()
    for (const c of data.conversationList) {
      seen.add(c.conversationID)
      const known = this.byID.get(c.conversationID)
      this.byID.set(
        c.conversationID,
        // The service knows why the user left a group even when the notice came while offline.
        new ConversationModel({
          ...c,
          operationType: c.operationType || known?.operationType || STILL_IN_CONVERSATION,
        }),
      )
    }
    for (const id of [...this.byID.keys()]) if (!seen.has(id)) this.byID.delete(id)
    this.loaded = true
    this.publish()
    return this.sorted()
  }

  upsert(c: Conversation): void {
    if (!c?.conversationID) return
    const known = this.byID.get(c.conversationID)
    const model =
      c instanceof ConversationModel
        ? c
        : new ConversationModel({
            ...c,
            operationType: c.operationType ?? known?.operationType ?? STILL_IN_CONVERSATION,
          })
    this.byID.set(c.conversationID, model)
    this.publish()
  }

  remove(id: string): void {
    if (!this.byID.delete(id)) return
    if (store.getData('conversation', 'currentConversationID') === id) {
      store.update('conversation', 'currentConversation', null)
    }
    this.publish()
  }

  /** Changes some fields of a known conversation; unknown ones stay unknown. */
  patch(id: string, patch: Partial<Conversation>): void {
    const conv = this.byID.get(id)
    if (conv) this.upsert(conv.with(patch))
  }

  markRead(conversationID: string): void {
    const conv = this.byID.get(conversationID)
    if (!conv) return
    if (conv.unreadCount !== 0 || conv.groupAtInfoList.length > 0) {
      this.upsert(conv.with({ unreadCount: 0, groupAtInfoList: [] }))
    }
    const newest = this.hooks.newestOpenSequence(conv.lastSequence)
    void this.hooks.call('conversation.markRead', { conversationID, sequence: newest }).catch(() => undefined)
  }

  /** A message new to its conversation: last message, unread count and mentions follow it. */
  arrived(m: MessageModel, wasPending: boolean): void {
    const conv = this.byID.get(m.conversationID)
    if (!conv) {
      // A conversation this client has not seen yet: the service knows its profile.
      void this.fetch(m.conversationID)
        .then((c) => this.upsert(c))
        .catch(() => undefined)
      return
    }
    const isCurrent = m.conversationID === store.getData('conversation', 'currentConversationID')
    const countsAsUnread = m.flow === 'in' && !isCurrent && !wasPending && m.sequence > conv.lastSequence
    let atInfo = conv.groupAtInfoList
    if (countsAsUnread && m.conversationType === TYPES.CONV_GROUP && m.atUserList.length > 0) {
      const kind = mentionOf(m, this.hooks.userID())
      if (kind !== null) atInfo = [...atInfo, { messageSequence: m.sequence, atTypeArray: [kind] } as GroupAtInfo]
    }
    this.upsert(
      conv.with({
        lastMessage: lastMessageOf(m),
        lastSequence: Math.max(conv.lastSequence, m.sequence),
        unreadCount: conv.unreadCount + (countsAsUnread ? 1 : 0),
        groupAtInfoList: atInfo,
      }),
    )
  }

  /** Changes the last message of a conversation if it is still the one with `id`. */
  patchLastMessage(conversationID: string, id: string, patch: Partial<LastMessage>): void {
    const conv = this.byID.get(conversationID)
    if (!conv?.lastMessage || conv.lastMessage.ID !== id) return
    this.upsert(conv.with({ lastMessage: { ...conv.lastMessage, ...patch } }))
  }

  /** The program's own mark on a group conversation: why the user is no longer in it. */
  setOperationType(conversationID: string, operationType: number): void {
    const conv = this.byID.get(conversationID)
    if (conv && conv.operationType !== operationType) this.upsert(conv.with({ operationType }))
  }

  /** A user's new profile shows in the one-to-one conversation with them. */
  showPeerProfile(profile: UserProfile | undefined): void {
    if (!profile?.userID) return
    this.patch(c2cConversationID(profile.userID), { userProfile: profile })
  }

  /** Forgets every conversation (signed out); the stores are reset apart from this. */
  reset(): void {
    this.byID.clear()
    this.loaded = false
    this.loading = null
  }

  /** Pinned first, then by the time of the last message; the same order the service uses. */
  private sorted(): ConversationModel[] {
    return [...this.byID.values()].sort((a, b) => {
      if (a.isPinned !== b.isPinned) return a.isPinned ? -1 : 1
      return (b.lastMessage?.lastTime ?? 0) - (a.lastMessage?.lastTime ?? 0)
    })
  }

  private publish(): void {
    const list = this.sorted()
    store.update('conversation', 'conversationList', list)
    store.update(
      'conversation',
      'totalUnreadCount',
      list.reduce((n, c) => n + (c.messageRemindType === TYPES.MSG_REMIND_DISCARD ? 0 : c.unreadCount), 0),
    )
    const currentID = store.getData('conversation', 'currentConversationID')
    if (currentID) {
      const current = this.byID.get(currentID)
      if (current && current !== store.getData('conversation', 'currentConversation')) {
        store.update('conversation', 'currentConversation', current)
      }
    }
  }
}
