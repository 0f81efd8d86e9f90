// The messages the engine holds: every loaded message by ID, and the open conversation's list in
// sequence order, paged from the service, kept in step with what arrives, and showing this
// client's own sends while they are under way.
import { TYPES } from '../constants'
import { notSignedIn } from '../errors'
import { conversationIdOf, randomId } from '../ids'
import { MessageModel, unreadReceipt } from '../models'
import { ok } from '../result'
import { store } from '../store'
import type { ChatResult, Message, MessageListResult } from '../types'
import type { ServiceCall } from './session'

/** Messages per history page the screens page through. */
const PAGE_SIZE = 15
/** Messages per request when catching up after a reconnect. */
const CATCH_UP_PAGE_SIZE = 100
/** Upload progress below completion is shown in steps of at least this much. */
const PROGRESS_STEP = 0.1

export interface TimelineHooks {
  /** The signed-in user. */
  userID(): string
  call: ServiceCall
  /** A message new to its conversation arrived; `wasPending`: it is this client's own send, now stored. */
  onArrived(message: MessageModel, wasPending: boolean): void
  /** Incoming messages showed in the open conversation, so it has been read up to them. */
  onSeenInOpenConversation(conversationID: string): void
}

/** What a send shows at once, before the service stored it. */
export interface DraftOptions {
  to: string
  conversationType: string
  type: Message['type']
  payload: Message['payload']
  cloudCustomData?: string
  needReadReceipt?: boolean
  atUserList?: string[]
}

const openConversationID = () => store.getData('conversation', 'currentConversationID')

export class Timeline {
  /** Messages by ID, across conversations the engine has loaded. */
  private readonly messages = new Map<string, MessageModel>()
  /** Loaded messages of the open conversation, oldest first. */
  private current: MessageModel[] = []
  /** The list is handed to the views as it is; after that, a change copies it first. */
  private currentShared = false

  constructor(private readonly hooks: TimelineHooks) {}

  get(id: string): MessageModel | undefined {
    return this.messages.get(id)
  }

  toModel(m: Message): MessageModel {
    const flow = m.from === this.hooks.userID() ? 'out' : 'in'
    return new MessageModel({
      ...m,
      flow,
      status: m.status ?? 'success',
      progress: m.progress ?? 1,
      reactionList: m.reactionList ?? [],
      atUserList: m.atUserList ?? [],
      readReceiptInfo: m.readReceiptInfo ?? unreadReceipt(),
    })
  }

  /** The newest sequence loaded in the open conversation, at least `floor`. */
  newestSequence(floor: number): number {
    return this.current.reduce((n, m) => Math.max(n, m.sequence), floor)
  }

  /** Messages the service delivered or confirmed. */
  receive(list: Message[]): void {
    const fresh: MessageModel[] = []
    const currentID = openConversationID()
    // A known message sent again carries a new version (a robot answer that grows).
    let updatedInCurrent = false
    for (const raw of list) {
      if (!raw || typeof raw.ID !== 'string') continue
      const known = this.messages.get(raw.ID)
      const model = this.toModel(raw)
      this.messages.set(model.ID, model)
      if (raw.conversationID === currentID) this.placeInCurrent(model)
      if (known && known.status === 'success') {
        updatedInCurrent ||= raw.conversationID === currentID
        continue
      }
      this.hooks.onArrived(model, known !== undefined)
      fresh.push(model)
    }
    if (fresh.length === 0 && updatedInCurrent) this.publishCurrent()
    if (fresh.length > 0) {
      this.publishCurrent()
      store.update('chat', 'newMessageList', fresh)
      const readNow = fresh.filter((m) => m.conversationID === currentID && m.flow === 'in')
      if (readNow.length > 0) this.hooks.onSeenInOpenConversation(currentID)
    }
  }

  /** Empties the open list for another conversation. */
  startOpenList(): void {
    this.current = []
    store.update('chat', 'messageList', [])
  }

  /** One older page of the open conversation. */
  async loadOlder(conversationID: string): Promise<ChatResult<MessageListResult>> {
    const oldest = this.current.find((m) => m.sequence > 0)
    const data = await this.hooks.call<{ messageList: Message[]; isCompleted: boolean }>('message.history', {
      conversationID,
      beforeSequence: oldest?.sequence ?? 0,
      count: PAGE_SIZE,
    })
    if (openConversationID() !== conversationID) {
      return ok({ messageList: [], isCompleted: false, nextReqMessageID: '' })
    }
    const models = data.messageList.map((m) => this.toModel(m))
    // A page older than everything shown goes in front in one step; placing each message on its
    // own scans the whole list, which adds up over a long history.
    // The list is ordered by sequence with unsent messages (sequence 0) last, so a message older
    // than the oldest sequenced one cannot be in it yet.
    const oldestShown = this.current.find((m) => m.sequence > 0)?.sequence
    const older: MessageModel[] = []
    for (const m of [...models].sort((a, b) => a.sequence - b.sequence)) {
      this.messages.set(m.ID, m)
      const inFront =
        m.sequence > 0 && (oldestShown === undefined ? this.current.length === 0 : m.sequence < oldestShown)
      if (inFront) older.push(m)
      else this.placeInCurrent(m)
    }
    if (older.length) this.current = older.concat(this.current)
    store.update('chat', 'isCompleted', data.isCompleted)
    this.publishCurrent()
    return ok({ messageList: models, isCompleted: data.isCompleted, nextReqMessageID: models[0]?.ID ?? '' })
  }

  /** The page around one message (search results jump there). */
  async loadAround(target: Message): Promise<void> {
    const data = await this.hooks.call<{ messageList: Message[]; isCompleted: boolean }>('message.around', {
      conversationID: target.conversationID,
      ID: target.ID,
      count: PAGE_SIZE,
    })
    this.current = []
    for (const m of data.messageList.map((x) => this.toModel(x))) {
      this.messages.set(m.ID, m)
      this.placeInCurrent(m)
    }
    store.update('chat', 'isCompleted', data.isCompleted)
    this.publishCurrent()
  }

  /** After a reconnect: fetch exactly what the open conversation missed, in order. */
  async catchUp(): Promise<void> {
    const id = openConversationID()
    if (!id) return
    const newest = [...this.current].reverse().find((m) => m.sequence > 0)
    if (!newest) return
    let after = newest.sequence
    for (;;) {
      const data = await this.hooks.call<{ messageList: Message[]; isCompleted: boolean }>('message.history', {
        conversationID: id,
        afterSequence: after,
        count: CATCH_UP_PAGE_SIZE,
      })
      if (data.messageList.length === 0) break
      this.receive(data.messageList)
      after = data.messageList[data.messageList.length - 1]?.sequence ?? after
      if (data.isCompleted) break
    }
  }

  /** Builds the local message that a send shows at once with status "unSend". */
  draft(options: DraftOptions): MessageModel {
    const me = this.hooks.userID()
    if (!me) throw notSignedIn()
    const type = options.conversationType === TYPES.CONV_GROUP ? TYPES.CONV_GROUP : TYPES.CONV_C2C
    const profile = store.getData('user', 'userProfile')
    return new MessageModel({
      ID: randomId(),
      conversationID: conversationIdOf(type, options.to),
      conversationType: type,
      type: options.type,
      flow: 'out',
      from: me,
      to: options.to,
      nick: profile?.nick ?? '',
      nameCard: '',
      avatar: profile?.avatar ?? '',
      time: Math.floor(Date.now() / 1000),
      sequence: 0,
      status: 'unSend',
      progress: 0,
      payload: options.payload,
      cloudCustomData: options.cloudCustomData ?? '',
      isRevoked: false,
      revoker: '',
      isDeleted: false,
      hasRiskContent: false,
      needReadReceipt: options.needReadReceipt ?? false,
      isPeerRead: false,
      readReceiptInfo: unreadReceipt(),
      reactionList: [],
      atUserList: options.atUserList ?? [],
    })
  }

  /** Shows a pending message in the open list. */
  showPending(model: MessageModel): void {
    this.messages.set(model.ID, model)
    if (model.conversationID === openConversationID()) {
      this.placeInCurrent(model)
      this.publishCurrent()
    }
  }

  setProgress(id: string, progress: number): void {
    const known = this.messages.get(id)
    if (!known) return
    if (progress < 1 && progress - known.progress < PROGRESS_STEP) return
    this.patch(id, { progress })
  }

  patch(id: string, patch: Partial<Message>): void {
    const known = this.messages.get(id)
    if (!known) return
    const next = known.with(patch)
    this.messages.set(id, next)
    const at = this.current.findIndex((m) => m.ID === id)
    if (at >= 0) {
      this.writableCurrent()[at] = next
      this.publishCurrent()
    }
  }

  /** Replaces one message everywhere (revoke answers, read receipts). */
  replace(message: Message): MessageModel {
    const model = this.toModel(message)
    this.messages.set(model.ID, model)
    const at = this.current.findIndex((m) => m.ID === model.ID)
    if (at >= 0) {
      this.writableCurrent()[at] = model
      this.publishCurrent()
    }
    return model
  }

  /** Takes messages out of the local view (deleted, or deleted for oneself). */
  forget(ids: string[]): void {
    for (const id of ids) {
      this.messages.delete(id)
      const before = this.current.length
      this.current = this.current.filter((m) => m.ID !== id)
      if (this.current.length !== before) this.publishCurrent()
    }
  }

  /** The peer read the conversation up to `sequence`: this user's messages up to it are read. */
  markPeerRead(conversationID: string, sequence: number): void {
    let changed = false
    this.current = this.current.map((m) => {
      if (m.conversationID !== conversationID || m.flow !== 'out' || m.isPeerRead || m.sequence > sequence) return m
      if (m.sequence === 0) return m
      changed = true
      const next = m.with({ isPeerRead: true, readReceiptInfo: { ...m.readReceiptInfo, isPeerRead: true } })
      this.messages.set(m.ID, next)
      return next
    })
    if (changed) this.publishCurrent()
  }

  /** The history of the open conversation was cleared. */
  clearOpenList(conversationID: string): void {
    if (openConversationID() !== conversationID) return
    for (const m of this.current) this.messages.delete(m.ID)
    this.current = []
    store.update('chat', 'isCompleted', true)
    this.publishCurrent()
  }

  /** Forgets everything (signed out); the stores are reset apart from this. */
  reset(): void {
    this.messages.clear()
    this.current = []
  }

  /** Insert or replace by sequence, keeping the list ordered and free of duplicates. */
  private placeInCurrent(model: MessageModel): void {
    const list = this.writableCurrent()
    const at = list.findIndex((m) => m.ID === model.ID)
    if (at >= 0) {
      list[at] = model
      return
    }
    if (model.sequence === 0) {
      list.push(model)
      return
    }
    let i = list.length
    while (i > 0) {
      const prev = list[i - 1]
      if (prev && (prev.sequence === 0 || prev.sequence > model.sequence)) i--
      else break
    }
    list.splice(i, 0, model)
  }

  /**
   * Publishing hands the list itself to the views instead of a copy per change: a long history
   * paged in would otherwise leave a full-length copy behind for every page.
   */
  private publishCurrent(): void {
    this.currentShared = true
    store.update('chat', 'messageList', this.current)
  }

  private writableCurrent(): MessageModel[] {
    if (this.currentShared) {
      this.current = this.current.slice()
      this.currentShared = false
    }
    return this.current
  }
}
