// The service objects the screens call. Every operation resolves with `{code: 0, data}` or rejects
// with a `{code, message}` error; nothing here pretends to succeed.
import { engine, store } from './engine'
import { CHAT_ERROR, SEARCH_TYPE, TYPES } from './constants'
import { badArgument, chatError, toChatError } from './errors'
import { ConversationModel, MessageModel, bindModelActions } from './models'
import { uploadFile, type UploadSource } from './upload'
import type {
  ChatResult,
  Conversation,
  CustomField,
  Friend,
  FriendApplication,
  FriendCheckResult,
  GroupApplication,
  GroupMember,
  GroupProfile,
  GroupType,
  ImagePayload,
  MergedMessageEntry,
  MergedPayload,
  Message,
  MessageListResult,
  MessageReaction,
  MessageSearchResult,
  OfflinePushInfo,
  QuoteState,
  ReadMemberListResult,
  TextPayload,
  UserProfile,
  VideoPayload,
  FilePayload,
  AudioPayload,
  CustomPayload,
  FacePayload,
  LocationPayload,
} from './types'
import type { StoreHandlers, StoreName, StoreShapes } from './store'

const ok = <T>(data: T): ChatResult<T> => ({ code: 0, data })

async function wrap<T>(fn: () => Promise<T>): Promise<T> {
  try {
    return await fn()
  } catch (err) {
    throw toChatError(err)
  }
}

// ------------------------------------------------------------------ KitLogin

export interface LoginOptions {
  chatAppID: number
  userID: string
  userSig: string
  /** Usage tag of the caller; accepted and not used. */
  framework?: string
}

export const KitLogin = {
  /** Signs in and resolves once the client is ready (stores filled). */
  login(options: LoginOptions): Promise<ChatResult<{ userID: string }>> {
    return wrap(() => engine.login(Number(options.chatAppID), String(options.userID ?? ''), String(options.userSig ?? '')))
  },
  logout(): Promise<ChatResult<Record<string, never>>> {
    return wrap(() => engine.logout())
  },
}

// ------------------------------------------------------------------ KitStore

export const KitStore = {
  watch<S extends StoreName>(storeName: S, handlers: StoreHandlers<S>): void {
    store.watch(storeName, handlers)
  },
  unwatch<S extends StoreName>(storeName: S, handlers: StoreHandlers<S>): void {
    store.unwatch(storeName, handlers)
  },
  update<S extends StoreName, K extends keyof StoreShapes[S] & string>(storeName: S, key: K, value: StoreShapes[S][K]): void {
    store.update(storeName, key, value)
    // Pointing `messageSource` at a message makes the open list show the history around it.
    if (storeName === 'chat' && key === 'messageSource' && value) {
      const target = value as unknown as Message
      if (target.conversationID === store.getData('conversation', 'currentConversationID')) {
        void engine.loadAround(target).catch((err) => console.warn('[chat-service] load around:', err))
      }
    }
  },
  getData<S extends StoreName, K extends keyof StoreShapes[S] & string>(storeName: S, key: K): StoreShapes[S][K] {
    return store.getData(storeName, key)
  },
  getMessageModel(messageID: string): MessageModel | undefined {
    return store.getMessageModel(messageID)
  },
  getConversationModel(conversationID: string): ConversationModel | undefined {
    return store.getConversationModel(conversationID)
  },
}

// ------------------------------------------------------------------ conversations

export const KitConversationService = {
  async getConversationList(): Promise<ChatResult<{ conversationList: ConversationModel[] }>> {
    return ok({ conversationList: await wrap(() => engine.refreshConversations()) })
  },
  switchConversation(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
    return wrap(() => engine.switchConversation(String(conversationID ?? '')))
  },
  async getConversationProfile(conversationID: string): Promise<ChatResult<{ conversation: ConversationModel }>> {
    const d = await wrap(() => engine.call<{ conversation: Conversation }>('conversation.get', { conversationID }))
    engine.upsertConversation(d.conversation)
    return ok({ conversation: engine.conversation(conversationID) ?? new ConversationModel(d.conversation) })
  },
  async setConversationDraft(conversationID: string, draftText: string): Promise<ChatResult<{ conversationID: string }>> {
    await wrap(() => engine.call('conversation.setDraft', { conversationID, draftText: String(draftText ?? '') }))
    const conv = engine.conversation(conversationID)
    if (conv) engine.upsertConversation(conv.with({ draftText: String(draftText ?? '') }))
    return ok({ conversationID })
  },
  deleteConversation(conversationID: string) {
    return modelActions.deleteConversation(conversationID)
  },
  pinConversation(conversationID: string, isPinned: boolean) {
    return modelActions.pinConversation(conversationID, isPinned)
  },
  muteConversation(conversationID: string, mute: boolean) {
    return modelActions.muteConversation(conversationID, mute)
  },
  /** The engine's mark of why the user left a group (4 removed, 5 dismissed, 8 quit, 0 none). */
  setConversationOperationType(conversationID: string, operationType: number): void {
    engine.setConversationOperationType(conversationID, operationType)
  },
}

// ------------------------------------------------------------------ chat

export interface SendOptions<P> {
  to: string
  conversationType: string
  payload: P
  cloudCustomData?: string
  needReadReceipt?: boolean
}
export interface SendExtras {
  offlinePushInfo?: OfflinePushInfo
}

const QUOTE_TYPE: Record<string, number> = {
  text: 1,
  custom: 2,
  image: 3,
  audio: 4,
  video: 5,
  file: 6,
  location: 7,
  face: 8,
  groupTip: 9,
  merged: 10,
}
const QUOTE_ABSTRACT: Record<string, string> = {
  custom: '[自定义消息]',
  image: '[图片]',
  audio: '[语音]',
  video: '[视频]',
  file: '[文件]',
  face: '[表情]',
}

/** The quote record that the next text message carries in `cloudCustomData`. */
function quoteRecord(quoted: Message): Record<string, unknown> {
  const abstract =
    quoted.type === TYPES.MSG_TEXT
      ? (quoted.payload as TextPayload).text
      : quoted.type === TYPES.MSG_MERGER
        ? (quoted.payload as MergedPayload).title
        : (QUOTE_ABSTRACT[quoted.type] ?? '')
  return {
    messageReply: {
      messageAbstract: abstract,
      messageSender: quoted.nick || quoted.from,
      messageID: quoted.ID,
      messageType: QUOTE_TYPE[quoted.type] ?? 0,
      messageTime: quoted.time,
      messageSequence: quoted.sequence,
      version: 1,
    },
  }
}

function withQuote(cloudCustomData: string | undefined): string | undefined {
  const quote = store.getData('chat', 'quoteMessage') as QuoteState | Record<string, never>
  if (!quote || !('message' in quote) || !quote.message) return cloudCustomData
  let base: Record<string, unknown> = {}
  if (cloudCustomData) {
    try {
      base = JSON.parse(cloudCustomData) as Record<string, unknown>
    } catch {
      base = {}
    }
  }
  return JSON.stringify({ ...base, ...quoteRecord(quote.message) })
}

function requireTarget(options: { to?: unknown; conversationType?: unknown }): void {
  if (!options || typeof options.to !== 'string' || !options.to) throw badArgument('"to" must name a user or group')
  if (options.conversationType !== TYPES.CONV_C2C && options.conversationType !== TYPES.CONV_GROUP) {
    throw badArgument('"conversationType" must be "C2C" or "GROUP"')
  }
}

async function sendPrepared(model: MessageModel, extras?: SendExtras) {
  engine.showPending(model)
  return engine.send(model, extras?.offlinePushInfo)
}

async function sendText(options: SendOptions<{ text: string; atUserList?: string[] }>, extras?: SendExtras) {
  requireTarget(options)
  const text = options.payload?.text
  if (typeof text !== 'string') throw badArgument('payload.text must be a text')
  const model = engine.draft({
    to: options.to,
    conversationType: options.conversationType,
    type: 'text',
    payload: { text },
    cloudCustomData: withQuote(options.cloudCustomData),
    needReadReceipt: options.needReadReceipt,
    atUserList: options.payload.atUserList,
  })
  const result = await sendPrepared(model, extras)
  store.update('chat', 'quoteMessage', {})
  return result
}

function imageFormatOf(mime: string): number {
  if (/jpe?g/i.test(mime)) return TYPES.IMAGE_FORMAT_JPG
  if (/gif/i.test(mime)) return TYPES.IMAGE_FORMAT_GIF
  if (/png/i.test(mime)) return TYPES.IMAGE_FORMAT_PNG
  if (/bmp/i.test(mime)) return TYPES.IMAGE_FORMAT_BMP
  return TYPES.IMAGE_FORMAT_UNKNOWN
}

async function imageSize(file: Blob): Promise<{ width: number; height: number }> {
  const make = (globalThis as { createImageBitmap?: (b: Blob) => Promise<{ width: number; height: number; close?: () => void }> })
    .createImageBitmap
  if (!make) return { width: 0, height: 0 }
  try {
    const bitmap = await make(file)
    const size = { width: bitmap.width, height: bitmap.height }
    bitmap.close?.()
    return size
  } catch {
    return { width: 0, height: 0 }
  }
}

type FileSend = SendOptions<{ file: UploadSource }> & { onProgress?: (p: number) => void }

async function sendMedia(
  kind: 'image' | 'video' | 'file' | 'audio',
  options: FileSend & { payload: { file: UploadSource; second?: number } },
  extras?: SendExtras,
) {
  requireTarget(options)
  const file = options.payload?.file
  if (!(file instanceof Blob)) throw chatError(CHAT_ERROR.FILE_MISSING, 'No file was given to send.')
  const limit = store.getData('application', 'maxUploadBytes')
  if (file.size > limit) throw chatError(CHAT_ERROR.FILE_TOO_LARGE, `The file is larger than ${limit} bytes.`)
  if (kind === 'image' && !/^image\//.test(file.type)) {
    throw chatError(CHAT_ERROR.INVALID_IMAGE, 'The chosen file is not an image.')
  }
  const name = file.name ?? 'file'
  const placeholder: Record<string, Message['payload']> = {
    image: { uuid: '', imageFormat: imageFormatOf(file.type), imageInfoArray: [] } as ImagePayload,
    video: {
      videoUUID: '', videoUrl: '', remoteVideoUrl: '', videoFormat: file.type, videoSecond: 0, videoSize: file.size,
      snapshotUUID: '', snapshotUrl: '', snapshotWidth: 0, snapshotHeight: 0,
    } as VideoPayload,
    file: { uuid: '', fileName: name, fileUrl: '', fileSize: file.size } as FilePayload,
    audio: { uuid: '', url: '', second: options.payload.second ?? 0, size: file.size } as AudioPayload,
  }
  const model = engine.draft({
    to: options.to,
    conversationType: options.conversationType,
    type: kind,
    payload: placeholder[kind] as Message['payload'],
    cloudCustomData: options.cloudCustomData,
    needReadReceipt: options.needReadReceipt,
  })
  engine.showPending(model)
  let uploaded
  try {
    uploaded = await uploadFile(file, engine.uploadCredentials(), (p) => {
      engine.setProgress(model.ID, p)
      options.onProgress?.(p)
    })
  } catch (err) {
    const e = toChatError(err)
    engine.replace(model.with({ status: 'fail', errorCode: e.code }))
    throw e
  }
  let payload: Message['payload']
  if (kind === 'image') {
    const { width, height } = await imageSize(file)
    const info = { url: uploaded.url, width, height, size: uploaded.size }
    payload = {
      uuid: uploaded.uuid,
      imageFormat: imageFormatOf(file.type),
      imageInfoArray: [{ type: 0, ...info }, { type: 1, ...info }, { type: 2, ...info }],
    }
  } else if (kind === 'video') {
    payload = { ...(placeholder.video as VideoPayload), videoUUID: uploaded.uuid, videoUrl: uploaded.url, remoteVideoUrl: uploaded.url, videoSize: uploaded.size }
  } else if (kind === 'audio') {
    payload = { uuid: uploaded.uuid, url: uploaded.url, second: options.payload.second ?? 0, size: uploaded.size }
  } else {
    payload = { uuid: uploaded.uuid, fileName: name, fileUrl: uploaded.url, fileSize: uploaded.size }
  }
  const ready = model.with({ payload, progress: 1 })
  engine.replace(ready)
  return engine.send(ready, extras?.offlinePushInfo)
}

async function sendSimple<P extends Message['payload']>(type: Message['type'], options: SendOptions<P>, extras?: SendExtras) {
  requireTarget(options)
  if (!options.payload || typeof options.payload !== 'object') throw badArgument('payload is required')
  const model = engine.draft({
    to: options.to,
    conversationType: options.conversationType,
    type,
    payload: options.payload,
    cloudCustomData: options.cloudCustomData,
    needReadReceipt: options.needReadReceipt,
  })
  return sendPrepared(model, extras)
}

const MERGE_ABSTRACT: Record<string, string> = {
  merged: '[聊天记录]',
  image: '[图片]',
  audio: '[音频]',
  video: '[视频]',
  custom: '[自定义消息]',
  file: '[文件]',
  face: '[动画表情]',
}

function mergedPayload(messages: Message[], title: string): MergedPayload {
  return {
    title,
    abstractList: messages.map((m) => {
      const body = m.type === TYPES.MSG_TEXT ? (m.payload as TextPayload).text.slice(0, 20) : (MERGE_ABSTRACT[m.type] ?? '[消息]')
      return `${m.nick || m.from}: ${body}`
    }),
    compatibleText: '请升级IMSDK到v2.10.1或更高版本查看此消息',
    messageList: messages.map(
      (m): MergedMessageEntry => ({
        ID: m.ID,
        from: m.from,
        nick: m.nick,
        avatar: m.avatar,
        time: m.time,
        type: m.type,
        payload: m.payload,
        cloudCustomData: m.cloudCustomData,
      }),
    ),
    downloadKey: '',
    version: 1,
  }
}

function targetOf(c: Conversation | string): { to: string; conversationType: string } {
  const id = typeof c === 'string' ? c : c.conversationID
  if (id.startsWith('GROUP')) return { to: id.slice(5), conversationType: TYPES.CONV_GROUP }
  if (id.startsWith('C2C')) return { to: id.slice(3), conversationType: TYPES.CONV_C2C }
  throw badArgument(`unknown conversation "${id}"`)
}

export interface ForwardOptions {
  needMerge?: boolean
  /** Title of the merged message; by default "群聊的聊天记录" or "<a> 和 <b> 的聊天记录". */
  title?: string
  offlinePushInfo?: OfflinePushInfo
  params?: { needReadReceipt?: boolean }
}

export const KitChatService = {
  /** The next older page of the open conversation. */
  async getMessageList(options?: { conversationID?: string }): Promise<ChatResult<MessageListResult>> {
    const id = options?.conversationID || store.getData('conversation', 'currentConversationID')
    if (!id) throw badArgument('no conversation is open')
    return wrap(() => engine.loadOlder(id))
  },
  sendTextMessage(options: SendOptions<{ text: string }>, extras?: SendExtras) {
    return wrap(() => sendText(options, extras))
  },
  sendTextAtMessage(options: SendOptions<{ text: string; atUserList: string[] }>, extras?: SendExtras) {
    return wrap(() => sendText(options, extras))
  },
  sendImageMessage(options: FileSend, extras?: SendExtras) {
    return wrap(() => sendMedia('image', options, extras))
  },
  sendVideoMessage(options: FileSend, extras?: SendExtras) {
    return wrap(() => sendMedia('video', options, extras))
  },
  sendFileMessage(options: FileSend, extras?: SendExtras) {
    return wrap(() => sendMedia('file', options, extras))
  },
  sendAudioMessage(options: FileSend & { payload: { file: UploadSource; second: number } }, extras?: SendExtras) {
    return wrap(() => sendMedia('audio', options, extras))
  },
  sendCustomMessage(options: SendOptions<CustomPayload>, extras?: SendExtras) {
    return wrap(() =>
      sendSimple('custom', { ...options, payload: { data: String(options.payload?.data ?? ''), description: String(options.payload?.description ?? ''), extension: String(options.payload?.extension ?? '') } }, extras),
    )
  },
  sendFaceMessage(options: SendOptions<FacePayload>, extras?: SendExtras) {
    return wrap(() => sendSimple('face', options, extras))
  },
  sendLocationMessage(options: SendOptions<LocationPayload>, extras?: SendExtras) {
    return wrap(() => sendSimple('location', options, extras))
  },
  /** Forwards messages to conversations: one copy each, or one merged message per target. */
  async sendForwardMessage(
    conversationList: Array<Conversation | string>,
    messageList: Message[],
    options: ForwardOptions = {},
  ): Promise<ChatResult<{ messageList: MessageModel[] }>> {
    return wrap(async () => {
      if (!Array.isArray(conversationList) || conversationList.length === 0) throw badArgument('no target conversation')
      if (!Array.isArray(messageList) || messageList.length === 0) throw badArgument('no message to forward')
      const sorted = [...messageList].sort((a, b) => a.time - b.time || a.sequence - b.sequence)
      const sent: MessageModel[] = []
      const needReadReceipt = options.params?.needReadReceipt
      for (const conv of conversationList) {
        const target = targetOf(conv)
        if (options.needMerge) {
          const first = sorted[0] as Message
          const title =
            options.title ??
            (first.conversationType === 'GROUP'
              ? '群聊的聊天记录'
              : `${first.nick || first.from} 和 ${engine.conversation(first.conversationID)?.userProfile?.nick || first.conversationID.slice(3)} 的聊天记录`)
          const r = await sendSimple('merged', { ...target, payload: mergedPayload(sorted, title), needReadReceipt }, options)
          sent.push(r.data.message)
        } else {
          for (const m of sorted) {
            const r = await sendSimple(m.type, { ...target, payload: m.payload, needReadReceipt }, options)
            sent.push(r.data.message)
          }
        }
      }
      return ok({ messageList: sent })
    })
  },
  async clearHistoryMessage(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
    await wrap(() => engine.call('message.clear', { conversationID }))
    engine.clearCurrent(conversationID)
    return ok({ conversationID })
  },
  async downloadMergedMessages(message: Message): Promise<ChatResult<{ messageList: MergedMessageEntry[] }>> {
    if (!message || message.type !== TYPES.MSG_MERGER) throw badArgument('not a merged message')
    const payload = message.payload as MergedPayload
    if (payload.messageList?.length) return ok({ messageList: payload.messageList })
    const d = await wrap(() => engine.call<{ messageList: MergedMessageEntry[] }>('message.merged', { ID: message.ID }))
    return ok({ messageList: d.messageList })
  },
  async sendMessageReadReceipt(messageList: Message[]): Promise<ChatResult<{ messageList: Message[] }>> {
    if (!Array.isArray(messageList) || messageList.length === 0) throw badArgument('no message')
    await wrap(() => engine.call('message.readReceipt', { IDs: messageList.map((m) => m.ID) }))
    return ok({ messageList })
  },
  async getGroupMessageReadMemberList(options: {
    message: Message
    filter: 0 | 1
    cursor?: string
    count?: number
  }): Promise<ChatResult<ReadMemberListResult>> {
    const d = await wrap(() =>
      engine.call<ReadMemberListResult>('message.readMembers', {
        ID: options?.message?.ID,
        filter: options?.filter ?? 0,
        cursor: options?.cursor ?? '',
        count: options?.count ?? 100,
      }),
    )
    return ok(d)
  },
  async convertVoiceToText(options: { message: Message }): Promise<ChatResult<{ result: string }>> {
    if (!store.getData('application', 'enabledVoiceToText')) {
      throw chatError(CHAT_ERROR.FORBIDDEN, 'Voice to text is not enabled on this chat service.')
    }
    const d = await wrap(() => engine.call<{ result: string }>('message.voiceToText', { ID: options?.message?.ID }))
    return ok(d)
  },
  async searchCloudMessages(options: {
    keywordList?: string[]
    keywordListMatchType?: 'and' | 'or'
    messageTypeList?: string[]
    conversationID?: string
    timePosition?: number
    timePeriod?: number
    cursor?: string
    senderUserIDList?: string[]
  }): Promise<ChatResult<MessageSearchResult>> {
    const d = await wrap(() => engine.call<MessageSearchResult>('message.search', options ?? {}))
    return ok({
      ...d,
      searchResultList: d.searchResultList.map((r) => ({ ...r, messageList: r.messageList.map((m) => engine.toModel(m)) })),
    })
  },
  async addMessageReaction(message: Message, reactionID: string): Promise<ChatResult<{ reactionList: MessageReaction[] }>> {
    return ok(await wrap(() => engine.call<{ reactionList: MessageReaction[] }>('message.react', { ID: message?.ID, reactionID, add: true })))
  },
  async removeMessageReaction(message: Message, reactionID: string): Promise<ChatResult<{ reactionList: MessageReaction[] }>> {
    return ok(await wrap(() => engine.call<{ reactionList: MessageReaction[] }>('message.react', { ID: message?.ID, reactionID, add: false })))
  },
  async getAllUserListOfMessageReaction(options: {
    message: Message
    reactionID: string
    nextSeq?: number
    count?: number
  }): Promise<ChatResult<{ userList: Array<{ userID: string; nick: string; avatar: string }>; nextSeq: number; isCompleted: boolean }>> {
    return ok(
      await wrap(() =>
        engine.call<{ userList: Array<{ userID: string; nick: string; avatar: string }>; nextSeq: number; isCompleted: boolean }>(
          'message.reactionUsers',
          { ID: options?.message?.ID, reactionID: options?.reactionID, nextSeq: options?.nextSeq ?? 0, count: options?.count ?? 100 },
        ),
      ),
    )
  },
  /** Tells the peer of a one-to-one conversation that the user is typing (or stopped). */
  sendTypingStatus(conversationID: string, typing: boolean): void {
    engine.notify('typing', { conversationID, typing })
  },
}

// ------------------------------------------------------------------ message and conversation model verbs

const modelActions = {
  async revokeMessage(message: Message) {
    const d = await wrap(() => engine.call<{ message: Message }>('message.revoke', { ID: message.ID }))
    return ok({ message: engine.replace(d.message) as Message })
  },
  async deleteMessage(messages: Message[]) {
    const ids = messages.map((m) => m.ID)
    await wrap(() => engine.call('message.delete', { IDs: ids }))
    engine.forget(ids)
    return ok({ messageList: messages })
  },
  quoteMessage(message: Message) {
    store.update('chat', 'quoteMessage', { message, type: 'quote' })
  },
  async resendMessage(message: Message) {
    if (message.status !== 'fail') throw badArgument('only a failed message can be sent again')
    const model = engine.replace({ ...message, status: 'unSend' })
    return wrap(() => engine.send(model))
  },
  async deleteConversation(conversationID: string) {
    await wrap(() => engine.call('conversation.delete', { conversationID }))
    engine.removeConversation(conversationID)
    return ok({ conversationID })
  },
  async pinConversation(conversationID: string, isPinned: boolean) {
    await wrap(() => engine.call('conversation.pin', { conversationID, isPinned }))
    const conv = engine.conversation(conversationID)
    if (conv) engine.upsertConversation(conv.with({ isPinned }))
    return ok({ conversationID })
  },
  async muteConversation(conversationID: string, mute: boolean) {
    const messageRemindType = mute ? TYPES.MSG_REMIND_ACPT_NOT_NOTE : TYPES.MSG_REMIND_ACPT_AND_NOTE
    await wrap(() => engine.call('conversation.setRemind', { conversationID, messageRemindType }))
    const conv = engine.conversation(conversationID)
    if (conv) engine.upsertConversation(conv.with({ messageRemindType }))
    return ok({ conversationID })
  },
}
bindModelActions(modelActions)

// ------------------------------------------------------------------ groups

export interface CreateGroupOptions {
  groupID?: string
  name: string
  type: GroupType
  avatar?: string
  introduction?: string
  notification?: string
  joinOption?: string
  memberList?: Array<{ userID: string }>
  isSupportTopic?: boolean
  groupCustomField?: CustomField[]
}

export const KitGroupService = {
  async getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
    return ok({ groupList: await wrap(() => engine.refreshGroups()) })
  },
  async getGroupProfile(options: { groupID: string; groupCustomFieldFilter?: string[] }): Promise<ChatResult<{ group: GroupProfile }>> {
    return ok(await wrap(() => engine.call<{ group: GroupProfile }>('group.get', options)))
  },
  async updateGroupProfile(options: Partial<GroupProfile> & { groupID: string }): Promise<ChatResult<{ group: GroupProfile }>> {
    const d = await wrap(() => engine.call<{ group: GroupProfile }>('group.update', options))
    if (store.getData('group', 'currentGroupID') === options.groupID) store.update('group', 'currentGroup', d.group)
    return ok(d)
  },
  async createGroup(options: CreateGroupOptions): Promise<ChatResult<{ group: GroupProfile }>> {
    const d = await wrap(() =>
      engine.call<{ group: GroupProfile }>('group.create', {
        ...options,
        memberList: (options?.memberList ?? []).map((m) => ({ userID: m.userID })),
      }),
    )
    void engine.refreshGroups().catch(() => undefined)
    return ok(d)
  },
  async joinGroup(options: { groupID: string; applyMessage?: string }): Promise<ChatResult<{ status: 'JoinedSuccess' | 'WaitAdminApproval'; group?: GroupProfile }>> {
    return ok(await wrap(() => engine.call<{ status: 'JoinedSuccess' | 'WaitAdminApproval'; group?: GroupProfile }>('group.join', options)))
  },
  async quitGroup(groupID: string): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.quit', { groupID }))
    return ok({ groupID })
  },
  async dismissGroup(groupID: string): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.dismiss', { groupID }))
    return ok({ groupID })
  },
  async searchGroupByID(groupID: string): Promise<ChatResult<{ group: GroupProfile }>> {
    return ok(await wrap(() => engine.call<{ group: GroupProfile }>('group.search', { groupID })))
  },
  async getGroupMemberList(options: {
    groupID: string
    count?: number
    offset?: number
    memberCustomFieldFilter?: string[]
  }): Promise<ChatResult<{ memberList: GroupMember[]; offset: number; isCompleted: boolean }>> {
    const d = await wrap(() =>
      engine.call<{ memberList: GroupMember[]; offset: number; isCompleted: boolean }>('group.members', {
        count: 100,
        offset: 0,
        ...options,
      }),
    )
    if (store.getData('group', 'currentGroupID') === options.groupID) {
      const known = (options.offset ?? 0) === 0 ? [] : store.getData('group', 'currentGroupMemberList')
      const ids = new Set(known.map((m) => m.userID))
      store.update('group', 'currentGroupMemberList', [...known, ...d.memberList.filter((m) => !ids.has(m.userID))])
      store.update('group', 'currentGroupMemberListCompleted', d.isCompleted)
    }
    return ok(d)
  },
  async getGroupMemberProfile(options: {
    groupID: string
    userIDList: string[]
    memberCustomFieldFilter?: string[]
  }): Promise<ChatResult<{ memberList: GroupMember[] }>> {
    return ok(await wrap(() => engine.call<{ memberList: GroupMember[] }>('group.memberProfile', options)))
  },
  async addGroupMember(options: { groupID: string; userIDList: string[] }): Promise<
    ChatResult<{ successUserIDList: string[]; failureUserIDList: string[]; existedUserIDList: string[] }>
  > {
    return ok(await wrap(() => engine.call<{ successUserIDList: string[]; failureUserIDList: string[]; existedUserIDList: string[] }>('group.addMembers', options)))
  },
  async deleteGroupMember(options: { groupID: string; userIDList: string[]; reason?: string }): Promise<ChatResult<{ userIDList: string[] }>> {
    return ok(await wrap(() => engine.call<{ userIDList: string[] }>('group.removeMembers', options)))
  },
  async setGroupMemberRole(options: { groupID: string; userID: string; role: string }): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.setRole', options))
    return ok({ groupID: options.groupID })
  },
  /** Mutes a member for `muteTime` seconds; 0 lifts the mute. */
  async setGroupMemberMuteTime(options: { groupID: string; userID: string; muteTime: number }): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.mute', options))
    return ok({ groupID: options.groupID })
  },
  async setGroupMemberNameCard(options: { groupID: string; userID?: string; nameCard: string }): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.setNameCard', options))
    return ok({ groupID: options.groupID })
  },
  async setGroupMemberCustomField(options: { groupID: string; userID?: string; memberCustomField: CustomField[] }): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.setMemberCustomField', options))
    return ok({ groupID: options.groupID })
  },
  async changeGroupOwner(options: { groupID: string; newOwnerID: string }): Promise<ChatResult<{ groupID: string }>> {
    await wrap(() => engine.call('group.changeOwner', options))
    return ok({ groupID: options.groupID })
  },
  async getGroupApplicationList(): Promise<ChatResult<{ applicationList: GroupApplication[] }>> {
    const d = await wrap(() => engine.call<{ applicationList: GroupApplication[] }>('group.applications'))
    store.update('group', 'groupApplicationList', d.applicationList)
    return ok(d)
  },
  async handleGroupApplication(options: {
    handleAction: 'Agree' | 'Reject'
    handleMessage?: string
    application: GroupApplication
  }): Promise<ChatResult<{ group: GroupProfile | null }>> {
    const d = await wrap(() =>
      engine.call<{ group: GroupProfile | null }>('group.handleApplication', {
        applicationID: options?.application?.applicationID,
        handleAction: options?.handleAction,
        handleMessage: options?.handleMessage ?? '',
      }),
    )
    void KitGroupService.getGroupApplicationList().catch(() => undefined)
    return ok(d)
  },
  /** Makes a group current: loads its profile and first member page into the group store. */
  async switchGroup(groupID: string): Promise<ChatResult<{ group: GroupProfile | null }>> {
    store.update('group', 'currentGroupID', groupID)
    store.update('group', 'currentGroupMemberList', [])
    store.update('group', 'currentGroupMemberListCompleted', false)
    if (!groupID) {
      store.update('group', 'currentGroup', null)
      return ok({ group: null })
    }
    const { data } = await KitGroupService.getGroupProfile({ groupID })
    if (store.getData('group', 'currentGroupID') !== groupID) return ok({ group: data.group })
    store.update('group', 'currentGroup', data.group)
    await KitGroupService.getGroupMemberList({ groupID, count: 100, offset: 0 })
    return ok({ group: data.group })
  },
}

// ------------------------------------------------------------------ friends

export const KitFriendService = {
  async getFriendList(): Promise<ChatResult<Friend[]>> {
    return ok(await wrap(() => engine.refreshFriends()))
  },
  /**
   * Sends a friend application. Resolves for the outcomes that leave a relation in place (0 added,
   * 30539 waiting for the target, 30015 already friends) with `data.code`; rejects for refusals.
   */
  async addFriend(options: { to: string; source?: string; wording?: string; remark?: string; type?: string }): Promise<
    ChatResult<{ userID: string; code: number; message: string }>
  > {
    const d = await wrap(() => engine.call<{ userID: string; code: number; message: string }>('friend.add', options))
    void engine.refreshFriends().catch(() => undefined)
    void engine.refreshFriendApplications().catch(() => undefined)
    return ok(d)
  },
  async checkFriend(options: { userIDList: string[]; type?: string }): Promise<
    ChatResult<{ successUserIDList: FriendCheckResult[]; failureUserIDList: FriendCheckResult[] }>
  > {
    return ok(
      await wrap(() =>
        engine.call<{ successUserIDList: FriendCheckResult[]; failureUserIDList: FriendCheckResult[] }>('friend.check', {
          type: TYPES.SNS_CHECK_TYPE_BOTH,
          ...options,
        }),
      ),
    )
  },
  async deleteFriend(options: { userIDList: string[]; type?: string }): Promise<ChatResult<{ successUserIDList: string[] }>> {
    const d = await wrap(() =>
      engine.call<{ successUserIDList: string[] }>('friend.delete', { type: TYPES.SNS_DELETE_TYPE_BOTH, ...options }),
    )
    void engine.refreshFriends().catch(() => undefined)
    return ok(d)
  },
  async getFriendProfile(options: { userIDList: string[] }): Promise<ChatResult<{ friendList: Friend[]; failureUserIDList: string[] }>> {
    return ok(await wrap(() => engine.call<{ friendList: Friend[]; failureUserIDList: string[] }>('friend.profile', options)))
  },
  async updateFriend(options: { userID: string; remark?: string; friendCustomField?: CustomField[] }): Promise<ChatResult<Friend>> {
    const d = await wrap(() => engine.call<{ friend: Friend }>('friend.update', options))
    void engine.refreshFriends().catch(() => undefined)
    return ok(d.friend)
  },
  async acceptFriendApplication(options: { userID: string; remark?: string; type?: string }): Promise<ChatResult<{ userID: string }>> {
    await wrap(() => engine.call('friend.accept', { type: TYPES.SNS_APPLICATION_AGREE_AND_ADD, ...options }))
    void engine.refreshFriends().catch(() => undefined)
    void engine.refreshFriendApplications().catch(() => undefined)
    return ok({ userID: options.userID })
  },
  async refuseFriendApplication(userOrOptions: string | { userID: string }): Promise<ChatResult<{ userID: string }>> {
    const userID = typeof userOrOptions === 'string' ? userOrOptions : userOrOptions?.userID
    await wrap(() => engine.call('friend.refuse', { userID }))
    void engine.refreshFriendApplications().catch(() => undefined)
    return ok({ userID })
  },
  async setFriendApplicationRead(): Promise<ChatResult<Record<string, never>>> {
    await wrap(() => engine.call('friend.applicationsRead'))
    store.update('friend', 'friendApplicationUnreadCount', 0)
    return ok({})
  },
  async getFriendApplicationList(): Promise<ChatResult<{ friendApplicationList: FriendApplication[]; unreadCount: number }>> {
    const d = await wrap(() => engine.refreshFriendApplications())
    return ok({ friendApplicationList: d.applicationList, unreadCount: d.unreadCount })
  },
}

// ------------------------------------------------------------------ users

export const KitUserService = {
  /** Without arguments the signed-in user's own profile (an object); with IDs a list. */
  async getUserProfile(options?: { userIDList?: string[] }): Promise<ChatResult<UserProfile | UserProfile[]>> {
    if (!options?.userIDList) {
      const d = await wrap(() => engine.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: [engine.userID] }))
      const own = d.profileList[0]
      if (!own) throw chatError(CHAT_ERROR.USER_NOT_FOUND, 'The signed-in user has no profile.')
      store.update('user', 'userProfile', own)
      return ok(own)
    }
    const d = await wrap(() => engine.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: options.userIDList }))
    return ok(d.profileList)
  },
  async updateMyProfile(options: Partial<Omit<UserProfile, 'userID'>>): Promise<ChatResult<UserProfile>> {
    const d = await wrap(() => engine.call<{ profile: UserProfile }>('user.update', options))
    store.update('user', 'userProfile', d.profile)
    return ok(d.profile)
  },
  async addToBlacklist(options: { userIDList: string[] }): Promise<ChatResult<string[]>> {
    await wrap(() => engine.call('user.blacklistAdd', options))
    await engine.refreshBlacklist().catch(() => undefined)
    void engine.refreshFriends().catch(() => undefined)
    return ok(options.userIDList)
  },
  async removeFromBlacklist(options: { userIDList: string[] }): Promise<ChatResult<string[]>> {
    await wrap(() => engine.call('user.blacklistRemove', options))
    await engine.refreshBlacklist().catch(() => undefined)
    return ok(options.userIDList)
  },
  async getBlacklist(): Promise<ChatResult<UserProfile[]>> {
    return ok(await wrap(() => engine.refreshBlacklist()))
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
  async refreshUserStatus(userIDList?: string[]): Promise<ChatResult<Map<string, import('./types').UserStatus>>> {
    const ids =
      userIDList ??
      store
        .getData('friend', 'friendList')
        .map((f) => f.userID)
        .concat(store.getData('conversation', 'conversationList').filter((c) => c.type === 'C2C').map((c) => c.conversationID.slice(3)))
    const d = await wrap(() => engine.call<{ statusList: import('./types').UserStatus[] }>('user.status', { userIDList: [...new Set(ids)] }))
    const map = new Map(store.getData('user', 'userStatusList'))
    for (const s of d.statusList) map.set(s.userID, s)
    store.update('user', 'userStatusList', map)
    return ok(map)
  },
}

// ------------------------------------------------------------------ search

export const KitSearchService = {
  /** User search: the profile of exactly the typed user ID. */
  async searchUser(userID: string): Promise<ChatResult<{ user: UserProfile[] }>> {
    if (!userID) return ok({ user: [] })
    const d = await wrap(() => engine.call<{ profileList: UserProfile[] }>('user.profiles', { userIDList: [userID] }))
    return ok({ user: d.profileList })
  },
  async searchGroup(groupID: string): Promise<ChatResult<{ group: GroupProfile[] }>> {
    if (!groupID) return ok({ group: [] })
    try {
      const d = await engine.call<{ group: GroupProfile }>('group.search', { groupID })
      return ok({ group: [d.group] })
    } catch (err) {
      const e = toChatError(err)
      if (e.code === CHAT_ERROR.GROUP_NOT_FOUND) return ok({ group: [] })
      throw e
    }
  },
  async search(options: { type: string; keyword: string }): Promise<ChatResult<{ user?: UserProfile[]; group?: GroupProfile[] }>> {
    if (options?.type === SEARCH_TYPE.SEARCH_USER) return KitSearchService.searchUser(options.keyword)
    if (options?.type === SEARCH_TYPE.SEARCH_GROUP) return KitSearchService.searchGroup(options.keyword)
    throw badArgument(`unknown search type "${String(options?.type)}"`)
  },
  searchCloudMessages: KitChatService.searchCloudMessages,
}

// ------------------------------------------------------------------ raw client

/** The engine itself, for the few callers that wait for readiness or list groups directly. */
export const KitChatEngine = {
  isReady(): boolean {
    return engine.isReady
  },
  get userID(): string {
    return engine.userID
  },
  chat: {
    isReady(): boolean {
      return engine.isReady
    },
    getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
      return KitGroupService.getGroupList()
    },
  },
  getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
    return KitGroupService.getGroupList()
  },
}

export const KitCore = KitChatEngine
