// The chat engine: signs in over one connection, keeps the stores in step with the service's
// events, reconnects with backoff and resynchronises exactly by per-conversation sequence.
import { chatConfig, chatServiceUrl, webSocketImpl } from './config'
import { CHAT_ERROR, MESSAGE_FOR_SHOW, TYPES } from './constants'
import { Connection, type ServerEvent } from './connection'
import { chatError, notSignedIn, toChatError } from './errors'
import { ConversationModel, MessageModel, bindModelActions } from './models'
import { ChatStore } from './store'
import type {
  ApplicationFlags,
  ChatResult,
  Conversation,
  GroupAtInfo,
  LastMessage,
  Message,
  MessageListResult,
  TextPayload,
  UserProfile,
} from './types'

export const store = new ChatStore<MessageModel, ConversationModel>()

type Credentials = { appID: number; userID: string; userSig: string }
type Phase = 'signedOut' | 'signingIn' | 'ready' | 'reconnecting'

const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000]
const PAGE_SIZE = 15

function ok<T>(data: T): ChatResult<T> {
  return { code: 0, data }
}

export function randomId(): string {
  const bytes = new Uint8Array(16)
  globalThis.crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

export function conversationIdOf(type: string, to: string): string {
  return (type === TYPES.CONV_GROUP ? 'GROUP' : 'C2C') + to
}

class Engine {
  private readonly conn = new Connection(
    (ev) => this.onEvent(ev),
    (reason) => this.onConnectionLost(reason),
  )
  private phase: Phase = 'signedOut'
  private credentials: Credentials | null = null
  private readyWaiters: Array<{ resolve: () => void; reject: (e: unknown) => void }> = []
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private reconnectAttempt = 0
  /** Bumped on every sign-in and sign-out, so stale async work knows to stop. */
  private generation = 0

  me = ''
  /** Messages by ID, across conversations the engine has loaded. */
  private readonly messages = new Map<string, MessageModel>()
  /** Loaded messages of the current conversation, oldest first. */
  private current: MessageModel[] = []
  /** The list is handed to the views as it is; after that, a change copies it first. */
  private currentShared = false
  private readonly conversations = new Map<string, ConversationModel>()
  /** Sends not yet confirmed, retried with the same ID after a reconnect. */
  private readonly outbox = new Map<string, Message>()

  constructor() {
    store.attachModels({
      message: (id) => this.messages.get(id),
      conversation: (id) => this.conversations.get(id),
    })
  }

  get isReady(): boolean {
    return this.phase === 'ready'
  }
  get userID(): string {
    return this.me
  }

  // ---------------------------------------------------------------- sign-in

  async login(appID: number, userID: string, userSig: string): Promise<ChatResult<{ userID: string }>> {
    if (!userID || !userSig) throw chatError(CHAT_ERROR.BAD_REQUEST, 'userID and userSig are required.')
    if (this.phase !== 'signedOut') await this.logout().catch(() => undefined)
    const generation = ++this.generation
    this.credentials = { appID, userID, userSig }
    this.phase = 'signingIn'
    store.reset()
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTING)
    try {
      await this.connectAndSignIn(generation)
    } catch (err) {
      if (generation === this.generation) {
        this.phase = 'signedOut'
        this.credentials = null
        this.conn.close()
        store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
        this.failWaiters(toChatError(err))
      }
      throw toChatError(err)
    }
    return ok({ userID })
  }

  async logout(): Promise<ChatResult<Record<string, never>>> {
    const wasOpen = this.conn.isOpen && this.phase === 'ready'
    if (wasOpen) await this.conn.request('logout', {}, 3000).catch(() => undefined)
    this.signOutLocally()
    store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
    return ok({})
  }

  private signOutLocally(): void {
    this.generation++
    this.phase = 'signedOut'
    this.credentials = null
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
    this.conn.close()
    this.failWaiters(notSignedIn())
    for (const message of this.outbox.values()) this.settleSend(message.ID, null, CHAT_ERROR.NOT_SIGNED_IN)
    this.outbox.clear()
    this.messages.clear()
    this.conversations.clear()
    this.current = []
    this.me = ''
  }

  private async connectAndSignIn(generation: number): Promise<void> {
    const creds = this.credentials
    if (!creds) throw notSignedIn()
    const url = chatServiceUrl()
    const Impl = webSocketImpl()
    if (!url) throw chatError(CHAT_ERROR.NETWORK, 'No chat service address is configured (VITE_CHAT_URL).')
    if (!Impl) throw chatError(CHAT_ERROR.NETWORK, 'This environment has no WebSocket.')
    await this.conn.open(url, Impl)
    if (generation !== this.generation) throw notSignedIn()
    const data = await this.conn.request<{
      profile: UserProfile
      flags: Partial<ApplicationFlags>
    }>(
      'login',
      { appID: creds.appID, userID: creds.userID, userSig: creds.userSig, platform: chatConfig().platform },
      chatConfig().requestTimeoutMs,
    )
    if (generation !== this.generation) throw notSignedIn()
    this.me = creds.userID
    store.update('user', 'userProfile', data.profile)
    for (const [key, value] of Object.entries(data.flags ?? {})) {
      store.update('application', key as keyof ApplicationFlags, value as never)
    }
    this.phase = 'ready'
    this.reconnectAttempt = 0
    store.update('user', 'kickedOut', '')
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTED)
    await this.afterSignIn(generation)
    const waiters = this.readyWaiters
    this.readyWaiters = []
    for (const w of waiters) w.resolve()
  }

  /** Everything the screens expect right after sign-in, and the exact catch-up after a reconnect. */
  private async afterSignIn(generation: number): Promise<void> {
    const results = await Promise.allSettled([
      this.refreshConversations(),
      this.refreshFriends(),
      this.refreshFriendApplications(),
      this.refreshGroups(),
      this.refreshBlacklist(),
    ])
    if (generation !== this.generation) return
    for (const r of results) if (r.status === 'rejected') console.warn('[chat-service] sync:', r.reason)
    await this.catchUpCurrent()
    // Sends that were under way go out again with the same IDs; the service stores each once.
    for (const message of [...this.outbox.values()]) void this.transmit(message)
  }

  private onConnectionLost(reason: string): void {
    if (this.phase !== 'ready') return
    console.warn('[chat-service] connection lost:', reason)
    this.phase = 'reconnecting'
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTING)
    this.scheduleReconnect()
  }

  private scheduleReconnect(): void {
    const base = BACKOFF_MS[Math.min(this.reconnectAttempt, BACKOFF_MS.length - 1)] ?? 15000
    this.reconnectAttempt++
    const delay = base / 2 + Math.random() * (base / 2)
    const generation = this.generation
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      if (generation !== this.generation || this.phase !== 'reconnecting') return
      this.connectAndSignIn(generation).catch((err) => {
        if (generation !== this.generation) return
        const e = toChatError(err)
        this.conn.close()
        if (e.code === CHAT_ERROR.USER_SIG_EXPIRED || e.code === CHAT_ERROR.USER_SIG_BAD) {
          this.kicked(TYPES.KICKED_OUT_USERSIG_EXPIRED)
          return
        }
        this.phase = 'reconnecting'
        store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
        this.scheduleReconnect()
      })
    }, delay)
  }

  private kicked(reason: string): void {
    this.signOutLocally()
    store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
    store.update('user', 'kickedOut', reason)
  }

  private failWaiters(err: unknown): void {
    const waiters = this.readyWaiters
    this.readyWaiters = []
    for (const w of waiters) w.reject(err)
  }

  /** Waits through a reconnect; refuses at once when signed out. */
  private whenReady(): Promise<void> {
    if (this.phase === 'ready') return Promise.resolve()
    if (this.phase === 'signedOut') return Promise.reject(notSignedIn())
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.readyWaiters = this.readyWaiters.filter((w) => w !== waiter)
        reject(chatError(CHAT_ERROR.NETWORK, 'The chat service is unreachable; try again later.'))
      }, chatConfig().requestTimeoutMs)
      const waiter = {
        resolve: () => {
          clearTimeout(timer)
          resolve()
        },
        reject: (e: unknown) => {
          clearTimeout(timer)
          reject(e)
        },
      }
      this.readyWaiters.push(waiter)
    })
  }

  /** One operation on the service, after sign-in. Failures are `{code, message}` errors. */
  async call<T = Record<string, unknown>>(op: string, data: unknown = {}): Promise<T> {
    await this.whenReady()
    try {
      return await this.conn.request<T>(op, data, chatConfig().requestTimeoutMs)
    } catch (err) {
      throw toChatError(err)
    }
  }

  notify(op: string, data: unknown): void {
    if (this.phase === 'ready') this.conn.notify(op, data)
  }

  // ---------------------------------------------------------------- events

  private onEvent(ev: ServerEvent): void {
    const d = ev.data
    switch (ev.event) {
      case 'kicked':
        this.kicked(String(d.reason ?? TYPES.KICKED_OUT_MULT_ACCOUNT))
        break
      case 'message':
        this.receiveMessages([d.message as Message])
        break
      case 'messageRevoked':
        this.patchMessage(String(d.ID), { isRevoked: true, revoker: String(d.revoker ?? '') })
        this.patchLastMessage(String(d.conversationID), String(d.ID), { isRevoked: true })
        break
      case 'messageDeleted':
        for (const id of (d.IDs as string[]) ?? []) this.dropMessage(id)
        break
      case 'peerRead':
        this.markPeerRead(String(d.conversationID), Number(d.sequence))
        break
      case 'groupReceipt':
        this.patchMessage(String(d.ID), {
          readReceiptInfo: {
            readCount: Number(d.readCount),
            unreadCount: Number(d.unreadCount),
            isPeerRead: Number(d.unreadCount) === 0,
          },
        })
        break
      case 'reaction': {
        // The event is the same for everyone; whether the user reacted is read from the names.
        const known = this.messages.get(String(d.ID))?.reactionList ?? []
        const list = ((d.reactionList as Message['reactionList']) ?? []).map((r) => ({
          ...r,
          reactedByMyself:
            r.partialUserList.some((u) => u.userID === this.me) ||
            (r.totalUserCount > r.partialUserList.length &&
              (known.find((k) => k.reactionID === r.reactionID)?.reactedByMyself ?? false)),
        }))
        this.patchMessage(String(d.ID), { reactionList: list })
        break
      }
      case 'typing':
        if (String(d.conversationID) === store.getData('conversation', 'currentConversationID')) {
          store.update('chat', 'typingInfo', {
            conversationID: String(d.conversationID),
            userID: String(d.from),
            typing: Boolean(d.typing),
          })
          store.update('chat', 'typingStatus', Boolean(d.typing))
        }
        break
      case 'groupSystemNotice':
        this.receiveGroupNotice(d.message as Message)
        break
      case 'conversation':
        this.upsertConversation(d.conversation as Conversation)
        break
      case 'conversationDeleted':
        this.removeConversation(String(d.conversationID))
        break
      case 'friendChanged':
        // Remarks show in the conversation list too.
        void this.refreshFriends().catch(() => undefined)
        void this.refreshConversations().catch(() => undefined)
        break
      case 'friendApplicationChanged':
        void this.refreshFriendApplications().catch(() => undefined)
        break
      case 'blacklistChanged':
        void this.refreshBlacklist().catch(() => undefined)
        break
      case 'groupChanged':
        void this.onGroupChanged(String(d.groupID ?? ''))
        break
      case 'profile': {
        const profile = d.profile as UserProfile
        if (profile?.userID === this.me) store.update('user', 'userProfile', profile)
        this.refreshPeerProfile(profile)
        break
      }
      case 'userStatus': {
        const list = new Map(store.getData('user', 'userStatusList'))
        list.set(String(d.userID), {
          userID: String(d.userID),
          statusType: Number(d.statusType),
          customStatus: String(d.customStatus ?? ''),
        })
        store.update('user', 'userStatusList', list)
        break
      }
      default:
        break
    }
  }

  private receiveGroupNotice(raw: Message): void {
    if (!raw) return
    const model = this.toModel(raw)
    store.update('group', 'groupSystemNoticeList', [...store.getData('group', 'groupSystemNoticeList'), model])
    const notice = model.payload as { operationType?: number; groupProfile?: { groupID?: string } }
    const groupID = notice.groupProfile?.groupID ?? ''
    const op = Number(notice.operationType ?? 0)
    if (groupID && [4, 5, 8].includes(op)) this.setConversationOperationType('GROUP' + groupID, op)
    else if (groupID && [2, 6, 7].includes(op)) this.setConversationOperationType('GROUP' + groupID, 0)
    void this.onGroupChanged(groupID)
  }

  // ---------------------------------------------------------------- messages

  toModel(m: Message): MessageModel {
    const flow = m.from === this.me ? 'out' : 'in'
    return new MessageModel({
      ...m,
      flow,
      status: m.status ?? 'success',
      progress: m.progress ?? 1,
      reactionList: m.reactionList ?? [],
      atUserList: m.atUserList ?? [],
      readReceiptInfo: m.readReceiptInfo ?? { readCount: 0, unreadCount: 0, isPeerRead: false },
    })
  }

  private receiveMessages(list: Message[]): void {
    const fresh: MessageModel[] = []
    const currentID = store.getData('conversation', 'currentConversationID')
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
      this.bumpConversation(model, known !== undefined)
      fresh.push(model)
    }
    if (fresh.length === 0 && updatedInCurrent) this.publishCurrent()
    if (fresh.length > 0) {
      this.publishCurrent()
      store.update('chat', 'newMessageList', fresh)
      const readNow = fresh.filter((m) => m.conversationID === currentID && m.flow === 'in')
      if (readNow.length > 0) this.markRead(currentID)
    }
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

  private patchMessage(id: string, patch: Partial<Message>): void {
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

  private dropMessage(id: string): void {
    this.messages.delete(id)
    const before = this.current.length
    this.current = this.current.filter((m) => m.ID !== id)
    if (this.current.length !== before) this.publishCurrent()
  }

  private markPeerRead(conversationID: string, sequence: number): void {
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

  lastMessageOf(m: Message): LastMessage {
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

  private bumpConversation(m: MessageModel, wasPending: boolean): void {
    const conv = this.conversations.get(m.conversationID)
    if (!conv) {
      // A conversation this client has not seen yet: the service knows its profile.
      void this.call<{ conversation: Conversation }>('conversation.get', { conversationID: m.conversationID })
        .then((d) => this.upsertConversation(d.conversation))
        .catch(() => undefined)
      return
    }
    const isCurrent = m.conversationID === store.getData('conversation', 'currentConversationID')
    const countsAsUnread = m.flow === 'in' && !isCurrent && !wasPending && m.sequence > conv.lastSequence
    let atInfo = conv.groupAtInfoList
    if (countsAsUnread && m.conversationType === 'GROUP' && m.atUserList.length > 0) {
      const me = m.atUserList.includes(this.me)
      const all = m.atUserList.includes(TYPES.MSG_AT_ALL)
      if (me || all) {
        const kind = me && all ? TYPES.CONV_AT_ALL_AT_ME : all ? TYPES.CONV_AT_ALL : TYPES.CONV_AT_ME
        atInfo = [...atInfo, { messageSequence: m.sequence, atTypeArray: [kind] } as GroupAtInfo]
      }
    }
    this.upsertConversation(
      conv.with({
        lastMessage: this.lastMessageOf(m),
        lastSequence: Math.max(conv.lastSequence, m.sequence),
        unreadCount: conv.unreadCount + (countsAsUnread ? 1 : 0),
        groupAtInfoList: atInfo,
      }),
    )
  }

  private patchLastMessage(conversationID: string, id: string, patch: Partial<LastMessage>): void {
    const conv = this.conversations.get(conversationID)
    if (!conv?.lastMessage || conv.lastMessage.ID !== id) return
    this.upsertConversation(conv.with({ lastMessage: { ...conv.lastMessage, ...patch } }))
  }

  // ---------------------------------------------------------------- sending

  /** Builds the local message that a send shows at once with status "unSend". */
  draft(options: {
    to: string
    conversationType: string
    type: Message['type']
    payload: Message['payload']
    cloudCustomData?: string
    needReadReceipt?: boolean
    atUserList?: string[]
  }): MessageModel {
    if (!this.me) throw notSignedIn()
    const type = options.conversationType === TYPES.CONV_GROUP ? 'GROUP' : 'C2C'
    const profile = store.getData('user', 'userProfile')
    return new MessageModel({
      ID: randomId(),
      conversationID: conversationIdOf(type, options.to),
      conversationType: type,
      type: options.type,
      flow: 'out',
      from: this.me,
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
      readReceiptInfo: { readCount: 0, unreadCount: 0, isPeerRead: false },
      reactionList: [],
      atUserList: options.atUserList ?? [],
    })
  }

  /** Shows a pending message in the current list. */
  showPending(model: MessageModel): void {
    this.messages.set(model.ID, model)
    if (model.conversationID === store.getData('conversation', 'currentConversationID')) {
      this.placeInCurrent(model)
      this.publishCurrent()
    }
  }

  setProgress(id: string, progress: number): void {
    const known = this.messages.get(id)
    if (!known) return
    if (progress < 1 && progress - known.progress < 0.1) return
    this.patchMessage(id, { progress })
  }

  /** Sends a message (already shown as pending) and resolves with the stored one. */
  async send(model: MessageModel, offlinePushInfo?: unknown): Promise<ChatResult<{ message: MessageModel }>> {
    const wire: Message & { offlinePushInfo?: unknown } = { ...model.toJSON(), offlinePushInfo }
    this.outbox.set(model.ID, wire)
    return new Promise((resolve, reject) => {
      this.sendWaiters.set(model.ID, { resolve, reject })
      void this.transmit(wire)
    })
  }

  private readonly sendWaiters = new Map<
    string,
    { resolve: (r: ChatResult<{ message: MessageModel }>) => void; reject: (e: unknown) => void }
  >()

  private async transmit(wire: Message): Promise<void> {
    const generation = this.generation
    try {
      await this.whenReady()
      const data = await this.conn.request<{ message: Message }>(
        'message.send',
        {
          message: {
            ID: wire.ID,
            conversationID: wire.conversationID,
            to: wire.to,
            conversationType: wire.conversationType,
            type: wire.type,
            payload: wire.payload,
            cloudCustomData: wire.cloudCustomData,
            needReadReceipt: wire.needReadReceipt,
            atUserList: wire.atUserList,
            offlinePushInfo: (wire as { offlinePushInfo?: unknown }).offlinePushInfo,
          },
        },
        chatConfig().requestTimeoutMs,
      )
      if (generation !== this.generation) return
      this.outbox.delete(wire.ID)
      this.settleSend(wire.ID, data.message, 0)
    } catch (err) {
      if (generation !== this.generation) return
      const e = toChatError(err)
      // A connection lost mid-send is retried after the reconnect (same ID, stored once).
      if ((e.code === CHAT_ERROR.NETWORK || e.code === CHAT_ERROR.TIMEOUT) && this.phase === 'reconnecting') return
      this.outbox.delete(wire.ID)
      this.settleSend(wire.ID, null, e.code, e.message)
    }
  }

  private settleSend(id: string, stored: Message | null, code: number, message = ''): void {
    const waiter = this.sendWaiters.get(id)
    this.sendWaiters.delete(id)
    if (stored) {
      const model = this.toModel({ ...stored, status: 'success', progress: 1 })
      this.receiveMessages([model])
      waiter?.resolve(ok({ message: this.messages.get(id) ?? model }))
      return
    }
    this.patchMessage(id, { status: 'fail', errorCode: code })
    waiter?.reject(chatError(code, message || 'Sending the message failed.'))
  }

  // ---------------------------------------------------------------- conversations

  async refreshConversations(): Promise<ConversationModel[]> {
    const data = await this.call<{ conversationList: Conversation[] }>('conversation.list')
    const seen = new Set<string>()
    for (const c of data.conversationList) {
      seen.add(c.conversationID)
      const known = this.conversations.get(c.conversationID)
      this.conversations.set(
        c.conversationID,
        // The service knows why the user left a group even when the notice came while offline.
        new ConversationModel({ ...c, operationType: c.operationType || known?.operationType || 0 }),
      )
    }
    for (const id of [...this.conversations.keys()]) if (!seen.has(id)) this.conversations.delete(id)
    this.publishConversations()
    return this.sortedConversations()
  }

  upsertConversation(c: Conversation): void {
    if (!c?.conversationID) return
    const known = this.conversations.get(c.conversationID)
    const model =
      c instanceof ConversationModel
        ? c
        : new ConversationModel({ ...c, operationType: c.operationType ?? known?.operationType ?? 0 })
    this.conversations.set(c.conversationID, model)
    this.publishConversations()
  }

  removeConversation(id: string): void {
    if (!this.conversations.delete(id)) return
    if (store.getData('conversation', 'currentConversationID') === id) {
      store.update('conversation', 'currentConversation', null)
    }
    this.publishConversations()
  }

  conversation(id: string): ConversationModel | undefined {
    return this.conversations.get(id)
  }

  /** Pinned first, then by the time of the last message; the same order the service uses. */
  private sortedConversations(): ConversationModel[] {
    return [...this.conversations.values()].sort((a, b) => {
      if (a.isPinned !== b.isPinned) return a.isPinned ? -1 : 1
      return (b.lastMessage?.lastTime ?? 0) - (a.lastMessage?.lastTime ?? 0)
    })
  }

  private publishConversations(): void {
    const list = this.sortedConversations()
    store.update('conversation', 'conversationList', list)
    store.update(
      'conversation',
      'totalUnreadCount',
      list.reduce((n, c) => n + (c.messageRemindType === TYPES.MSG_REMIND_DISCARD ? 0 : c.unreadCount), 0),
    )
    const currentID = store.getData('conversation', 'currentConversationID')
    if (currentID) {
      const current = this.conversations.get(currentID)
      if (current && current !== store.getData('conversation', 'currentConversation')) {
        store.update('conversation', 'currentConversation', current)
      }
    }
  }

  /** Opens a conversation: loads its first page and marks it read. Empty ID closes it. */
  async switchConversation(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
    store.update('chat', 'typingStatus', false)
    store.update('chat', 'typingInfo', null)
    store.update('chat', 'quoteMessage', {})
    this.current = []
    store.update('chat', 'messageList', [])
    store.update('chat', 'isCompleted', false)
    store.update('conversation', 'currentConversationID', conversationID)
    if (!conversationID) {
      store.update('conversation', 'currentConversation', null)
      return ok({ conversationID })
    }
    let conv = this.conversations.get(conversationID)
    if (!conv) {
      const d = await this.call<{ conversation: Conversation }>('conversation.get', { conversationID })
      if (store.getData('conversation', 'currentConversationID') !== conversationID) return ok({ conversationID })
      this.upsertConversation(d.conversation)
      conv = this.conversations.get(conversationID)
    }
    store.update('conversation', 'currentConversation', conv ?? null)
    if (store.getData('chat', 'messageSource')) {
      await this.loadAround(store.getData('chat', 'messageSource') as Message)
    } else {
      await this.loadOlder(conversationID)
    }
    this.markRead(conversationID)
    return ok({ conversationID })
  }

  /** One older page of the current conversation. */
  async loadOlder(conversationID: string): Promise<ChatResult<MessageListResult>> {
    const oldest = this.current.find((m) => m.sequence > 0)
    const data = await this.call<{ messageList: Message[]; isCompleted: boolean }>('message.history', {
      conversationID,
      beforeSequence: oldest?.sequence ?? 0,
      count: PAGE_SIZE,
    })
    if (store.getData('conversation', 'currentConversationID') !== conversationID) {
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
    const data = await this.call<{ messageList: Message[]; isCompleted: boolean }>('message.around', {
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
  private async catchUpCurrent(): Promise<void> {
    const id = store.getData('conversation', 'currentConversationID')
    if (!id) return
    const newest = [...this.current].reverse().find((m) => m.sequence > 0)
    if (!newest) return
    let after = newest.sequence
    for (;;) {
      const data = await this.call<{ messageList: Message[]; isCompleted: boolean }>('message.history', {
        conversationID: id,
        afterSequence: after,
        count: 100,
      })
      if (data.messageList.length === 0) break
      this.receiveMessages(data.messageList)
      after = data.messageList[data.messageList.length - 1]?.sequence ?? after
      if (data.isCompleted) break
    }
  }

  markRead(conversationID: string): void {
    const conv = this.conversations.get(conversationID)
    if (!conv) return
    if (conv.unreadCount !== 0 || conv.groupAtInfoList.length > 0) {
      this.upsertConversation(conv.with({ unreadCount: 0, groupAtInfoList: [] }))
    }
    const newest = this.current.reduce((n, m) => Math.max(n, m.sequence), conv.lastSequence)
    void this.call('conversation.markRead', { conversationID, sequence: newest }).catch(() => undefined)
  }

  // ---------------------------------------------------------------- friends, groups, profiles

  async refreshFriends() {
    const d = await this.call<{ friendList: import('./types').Friend[] }>('friend.list')
    store.update('friend', 'friendList', d.friendList)
    return d.friendList
  }

  async refreshFriendApplications() {
    const d = await this.call<{ applicationList: import('./types').FriendApplication[]; unreadCount: number }>(
      'friend.applications',
    )
    store.update('friend', 'friendApplicationList', d.applicationList)
    store.update('friend', 'friendApplicationUnreadCount', d.unreadCount)
    return d
  }

  async refreshBlacklist() {
    const d = await this.call<{ blacklist: UserProfile[] }>('user.blacklist')
    store.update('user', 'userBlacklist', d.blacklist)
    return d.blacklist
  }

  async refreshGroups() {
    const d = await this.call<{ groupList: import('./types').GroupProfile[] }>('group.list')
    store.update('group', 'groupList', d.groupList)
    return d.groupList
  }

  private async onGroupChanged(groupID: string): Promise<void> {
    await this.refreshGroups().catch(() => undefined)
    if (groupID && store.getData('group', 'currentGroupID') === groupID) {
      await this.call<{ group: import('./types').GroupProfile }>('group.get', { groupID })
        .then((d) => store.update('group', 'currentGroup', d.group))
        .catch(() => store.update('group', 'currentGroup', null))
    }
    const convID = 'GROUP' + groupID
    const conv = this.conversations.get(convID)
    if (conv) {
      await this.call<{ conversation: Conversation }>('conversation.get', { conversationID: convID })
        .then((d) => this.upsertConversation({ ...d.conversation, operationType: conv.operationType }))
        .catch(() => undefined)
    }
  }

  /** The program's own mark on a group conversation: why the user is no longer in it. */
  setConversationOperationType(conversationID: string, operationType: number): void {
    const conv = this.conversations.get(conversationID)
    if (conv && conv.operationType !== operationType) this.upsertConversation(conv.with({ operationType }))
  }

  private refreshPeerProfile(profile: UserProfile | undefined): void {
    if (!profile?.userID) return
    const conv = this.conversations.get('C2C' + profile.userID)
    if (conv) this.upsertConversation(conv.with({ userProfile: profile }))
  }

  /** Local view after a delete for oneself. */
  forget(ids: string[]): void {
    for (const id of ids) this.dropMessage(id)
  }

  /** Credentials for HTTP uploads, which the service checks like a sign-in. */
  uploadCredentials(): Credentials {
    if (!this.credentials || this.phase === 'signedOut') throw notSignedIn()
    return this.credentials
  }

  messageModel(id: string): MessageModel | undefined {
    return this.messages.get(id)
  }

  clearCurrent(conversationID: string): void {
    if (store.getData('conversation', 'currentConversationID') !== conversationID) return
    for (const m of this.current) this.messages.delete(m.ID)
    this.current = []
    store.update('chat', 'isCompleted', true)
    this.publishCurrent()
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
}

export const engine = new Engine()

export function bindEngineModels(actions: Parameters<typeof bindModelActions>[0]): void {
  bindModelActions(actions)
}
