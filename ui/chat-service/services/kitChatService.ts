// Message operations of the screens: history pages, every kind of send, forwarding, receipts,
// reactions, search and typing status.
import { CHAT_ERROR, TYPES } from '../constants'
import { session, timeline } from '../engine/chatEngine'
import { badArgument, chatError } from '../errors'
import type { MessageModel } from '../models'
import { ok, wrap } from '../result'
import { store } from '../store'
import type {
  ChatResult,
  Conversation,
  CustomPayload,
  FacePayload,
  LocationPayload,
  MergedMessageEntry,
  MergedPayload,
  Message,
  MessageListResult,
  MessageReaction,
  MessageSearchResult,
  ReadMemberListResult,
} from '../types'
import type { UploadSource } from '../upload'
import { forwardMessages, type ForwardOptions } from './forwarding'
import { sendMedia, type FileSend } from './mediaSending'
import { sendSimple, sendText, type SendExtras, type SendOptions } from './messageSending'
import { request } from './request'

/** Entries per page of read members and of reacting users, unless the caller asks otherwise. */
const MEMBER_PAGE_SIZE = 100

type ReactionUsers = {
  userList: Array<{ userID: string; nick: string; avatar: string }>
  nextSeq: number
  isCompleted: boolean
}

export const KitChatService = {
  /** The next older page of the open conversation. */
  async getMessageList(options?: { conversationID?: string }): Promise<ChatResult<MessageListResult>> {
    const id = options?.conversationID || store.getData('conversation', 'currentConversationID')
    if (!id) throw badArgument('no conversation is open')
    return timeline.loadOlder(id)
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
    return wrap(() => {
      const payload = {
        data: String(options.payload?.data ?? ''),
        description: String(options.payload?.description ?? ''),
        extension: String(options.payload?.extension ?? ''),
      }
      return sendSimple(TYPES.MSG_CUSTOM, { ...options, payload }, extras)
    })
  },
  sendFaceMessage(options: SendOptions<FacePayload>, extras?: SendExtras) {
    return wrap(() => sendSimple(TYPES.MSG_FACE, options, extras))
  },
  sendLocationMessage(options: SendOptions<LocationPayload>, extras?: SendExtras) {
    return wrap(() => sendSimple(TYPES.MSG_LOCATION, options, extras))
  },
  /** Forwards messages to conversations: one copy each, or one merged message per target. */
  async sendForwardMessage(
    conversationList: Array<Conversation | string>,
    messageList: Message[],
    options: ForwardOptions = {},
  ): Promise<ChatResult<{ messageList: MessageModel[] }>> {
    return wrap(async () => ok({ messageList: await forwardMessages(conversationList, messageList, options) }))
  },
  async clearHistoryMessage(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
    await session.call('message.clear', { conversationID })
    timeline.clearOpenList(conversationID)
    return ok({ conversationID })
  },
  async downloadMergedMessages(message: Message): Promise<ChatResult<{ messageList: MergedMessageEntry[] }>> {
    if (!message || message.type !== TYPES.MSG_MERGER) throw badArgument('not a merged message')
    const payload = message.payload as MergedPayload
    if (payload.messageList?.length) return ok({ messageList: payload.messageList })
    const d = await session.call<{ messageList: MergedMessageEntry[] }>('message.merged', { ID: message.ID })
    return ok({ messageList: d.messageList })
  },
  async sendMessageReadReceipt(messageList: Message[]): Promise<ChatResult<{ messageList: Message[] }>> {
    if (!Array.isArray(messageList) || messageList.length === 0) throw badArgument('no message')
    await session.call('message.readReceipt', { IDs: messageList.map((m) => m.ID) })
    return ok({ messageList })
  },
  async getGroupMessageReadMemberList(options: {
    message: Message
    filter: 0 | 1
    cursor?: string
    count?: number
  }): Promise<ChatResult<ReadMemberListResult>> {
    return request<ReadMemberListResult>('message.readMembers', {
      ID: options?.message?.ID,
      filter: options?.filter ?? 0,
      cursor: options?.cursor ?? '',
      count: options?.count ?? MEMBER_PAGE_SIZE,
    })
  },
  async convertVoiceToText(options: { message: Message }): Promise<ChatResult<{ result: string }>> {
    if (!store.getData('application', 'enabledVoiceToText')) {
      throw chatError(CHAT_ERROR.FORBIDDEN, 'Voice to text is not enabled on this chat service.')
    }
    return request<{ result: string }>('message.voiceToText', { ID: options?.message?.ID })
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
    const d = await session.call<MessageSearchResult>('message.search', options ?? {})
    return ok({
      ...d,
      searchResultList: d.searchResultList.map((r) => ({
        ...r,
        messageList: r.messageList.map((m) => timeline.toModel(m)),
      })),
    })
  },
  async addMessageReaction(message: Message, reactionID: string): Promise<ChatResult<{ reactionList: MessageReaction[] }>> {
    return request<{ reactionList: MessageReaction[] }>('message.react', { ID: message?.ID, reactionID, add: true })
  },
  async removeMessageReaction(
    message: Message,
    reactionID: string,
  ): Promise<ChatResult<{ reactionList: MessageReaction[] }>> {
    return request<{ reactionList: MessageReaction[] }>('message.react', { ID: message?.ID, reactionID, add: false })
  },
  async getAllUserListOfMessageReaction(options: {
    message: Message
    reactionID: string
    nextSeq?: number
    count?: number
  }): Promise<ChatResult<ReactionUsers>> {
    return request<ReactionUsers>('message.reactionUsers', {
      ID: options?.message?.ID,
      reactionID: options?.reactionID,
      nextSeq: options?.nextSeq ?? 0,
      count: options?.count ?? MEMBER_PAGE_SIZE,
    })
  },
  /** Tells the peer of a one-to-one conversation that the user is typing (or stopped). */
  sendTypingStatus(conversationID: string, typing: boolean): void {
    session.notify('typing', { conversationID, typing })
  },
}
