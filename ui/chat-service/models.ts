// Message and conversation models: the plain data plus the operations that screens call on them.
// Models are replaced, never mutated, when their data changes, so watchers see every change.
import { TYPES } from './constants'
import type {
  Conversation,
  CustomPayload,
  FilePayload,
  GroupTipPayload,
  ImagePayload,
  LocationPayload,
  MergedPayload,
  Message,
  MessagePayload,
  AudioPayload,
  VideoPayload,
  FacePayload,
  TextPayload,
  ChatResult,
  GroupSystemNoticePayload,
} from './types'

/** What the engine offers the models; kept narrow so models stay plain data with verbs. */
export interface ModelActions {
  revokeMessage(message: Message): Promise<ChatResult<{ message: Message }>>
  deleteMessage(messages: Message[]): Promise<ChatResult<{ messageList: Message[] }>>
  quoteMessage(message: Message): void
  resendMessage(message: Message): Promise<ChatResult<{ message: Message }>>
  deleteConversation(conversationID: string): Promise<ChatResult<{ conversationID: string }>>
  pinConversation(conversationID: string, isPinned: boolean): Promise<ChatResult<{ conversationID: string }>>
  muteConversation(conversationID: string, mute: boolean): Promise<ChatResult<{ conversationID: string }>>
}

let actions: ModelActions | null = null
export function bindModelActions(a: ModelActions): void {
  actions = a
}
function need(): ModelActions {
  if (!actions) throw new Error('chat engine not initialised')
  return actions
}

export type MessageContent =
  | { type: 'text'; text: string }
  | { type: 'image'; url: string; thumbUrl: string; width: number; height: number; format: number }
  | { type: 'audio'; url: string; second: number; size: number }
  | { type: 'video'; url: string; snapshotUrl: string; width: number; height: number; second: number; size: number }
  | { type: 'file'; name: string; url: string; size: number }
  | { type: 'face'; index: number; data: string }
  | { type: 'location'; description: string; longitude: number; latitude: number }
  | { type: 'merged'; title: string; abstractList: string[]; messageList: MergedPayload['messageList'] }
  | { type: 'custom'; businessID: string | number | null; data: unknown; description: string; extension: string }
  | { type: 'groupTip'; tip: GroupTipPayload }
  | { type: 'groupSystemNotice'; notice: GroupSystemNoticePayload }

export interface SignalingInfo {
  businessID: number
  /** Inner signalling data (`businessID` "av_call" or "rtc_call", `call_type`, ...). */
  data: Record<string, unknown>
  actionType: number
  inviter: string
  inviteeList: string[]
  timeout: number
}

/** `businessID` of the custom data that carries call signalling. */
const SIGNALING_BUSINESS_ID = 1

/** Read state of a message nobody has read yet. */
export function unreadReceipt(): Message['readReceiptInfo'] {
  return { readCount: 0, unreadCount: 0, isPeerRead: false }
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

export class MessageModel implements Message {
  ID = ''
  conversationID = ''
  conversationType: Message['conversationType'] = 'C2C'
  type: Message['type'] = 'text'
  flow: Message['flow'] = 'in'
  from = ''
  to = ''
  nick = ''
  nameCard = ''
  avatar = ''
  time = 0
  sequence = 0
  status: Message['status'] = 'success'
  progress = 1
  payload: MessagePayload = { text: '' }
  cloudCustomData = ''
  isRevoked = false
  revoker = ''
  isDeleted = false
  hasRiskContent = false
  needReadReceipt = false
  isPeerRead = false
  readReceiptInfo = unreadReceipt()
  reactionList: Message['reactionList'] = []
  atUserList: string[] = []
  errorCode?: number

  constructor(data: Message) {
    Object.assign(this, data)
  }

  /** A copy with some fields changed. */
  with(patch: Partial<Message>): MessageModel {
    return new MessageModel({ ...this.toJSON(), ...patch })
  }

  toJSON(): Message {
    const { ...data } = this
    return data as Message
  }

  getMessageContent(): MessageContent {
    const p = this.payload
    switch (this.type) {
      case TYPES.MSG_TEXT:
        return { type: 'text', text: (p as TextPayload).text ?? '' }
      case TYPES.MSG_IMAGE: {
        const img = p as ImagePayload
        const first = img.imageInfoArray?.[TYPES.IMG_ORIGIN]
        const thumb = img.imageInfoArray?.[TYPES.IMG_THUMB] ?? first
        return {
          type: 'image',
          url: first?.url ?? '',
          thumbUrl: thumb?.url ?? '',
          width: first?.width ?? 0,
          height: first?.height ?? 0,
          format: img.imageFormat ?? TYPES.IMAGE_FORMAT_UNKNOWN,
        }
      }
      case TYPES.MSG_AUDIO: {
        const a = p as AudioPayload
        return { type: 'audio', url: a.url, second: a.second, size: a.size }
      }
      case TYPES.MSG_VIDEO: {
        const v = p as VideoPayload
        return {
          type: 'video',
          url: v.remoteVideoUrl || v.videoUrl,
          snapshotUrl: v.snapshotUrl,
          width: v.snapshotWidth,
          height: v.snapshotHeight,
          second: v.videoSecond,
          size: v.videoSize,
        }
      }
      case TYPES.MSG_FILE: {
        const f = p as FilePayload
        return { type: 'file', name: f.fileName, url: f.fileUrl, size: f.fileSize }
      }
      case TYPES.MSG_FACE: {
        const f = p as FacePayload
        return { type: 'face', index: f.index, data: f.data }
      }
      case TYPES.MSG_LOCATION: {
        const l = p as LocationPayload
        return { type: 'location', description: l.description, longitude: l.longitude, latitude: l.latitude }
      }
      case TYPES.MSG_MERGER: {
        const m = p as MergedPayload
        return { type: 'merged', title: m.title, abstractList: m.abstractList ?? [], messageList: m.messageList ?? [] }
      }
      case TYPES.MSG_CUSTOM: {
        const c = p as CustomPayload
        const data = parseJson(c.data ?? '')
        const businessID =
          data && typeof data === 'object' && 'businessID' in data
            ? ((data as { businessID: string | number }).businessID ?? null)
            : null
        return { type: 'custom', businessID, data, description: c.description ?? '', extension: c.extension ?? '' }
      }
      case TYPES.MSG_GRP_TIP:
        return { type: 'groupTip', tip: p as GroupTipPayload }
      default:
        return { type: 'groupSystemNotice', notice: p as GroupSystemNoticePayload }
    }
  }

  /** Call signalling carried by this message (custom data with the signalling `businessID`), else null. */
  getSignalingInfo(): SignalingInfo | null {
    if (this.type !== TYPES.MSG_CUSTOM) return null
    const outer = parseJson((this.payload as CustomPayload).data ?? '')
    if (!outer || typeof outer !== 'object') return null
    const o = outer as Record<string, unknown>
    if (Number(o.businessID) !== SIGNALING_BUSINESS_ID) return null
    const inner = typeof o.data === 'string' ? parseJson(o.data) : o.data
    return {
      businessID: SIGNALING_BUSINESS_ID,
      data: inner && typeof inner === 'object' ? (inner as Record<string, unknown>) : {},
      actionType: Number(o.actionType ?? 0),
      inviter: String(o.inviter ?? ''),
      inviteeList: Array.isArray(o.inviteeList) ? o.inviteeList.map(String) : [],
      timeout: Number(o.timeout ?? 0),
    }
  }

  revokeMessage() {
    return need().revokeMessage(this)
  }
  deleteMessage() {
    return need().deleteMessage([this])
  }
  quoteMessage() {
    need().quoteMessage(this)
  }
  resendMessage() {
    return need().resendMessage(this)
  }
}

export class ConversationModel implements Conversation {
  conversationID = ''
  type: Conversation['type'] = 'C2C'
  userProfile: Conversation['userProfile'] = null
  groupProfile: Conversation['groupProfile'] = null
  remark = ''
  unreadCount = 0
  isPinned = false
  messageRemindType: Conversation['messageRemindType'] = 'AcceptAndNotify'
  lastMessage: Conversation['lastMessage'] = null
  draftText = ''
  groupAtInfoList: Conversation['groupAtInfoList'] = []
  lastSequence = 0
  operationType = 0

  constructor(data: Conversation) {
    Object.assign(this, data)
  }

  with(patch: Partial<Conversation>): ConversationModel {
    return new ConversationModel({ ...this.toJSON(), ...patch })
  }

  toJSON(): Conversation {
    const { ...data } = this
    return data as Conversation
  }

  /** Display name: remark, nickname or user ID; group name or group ID. */
  getShowName(): string {
    if (this.type === TYPES.CONV_GROUP) return this.groupProfile?.name || this.groupProfile?.groupID || ''
    return this.remark || this.userProfile?.nick || this.userProfile?.userID || ''
  }

  getAvatar(): string {
    return this.type === TYPES.CONV_GROUP ? (this.groupProfile?.avatar ?? '') : (this.userProfile?.avatar ?? '')
  }

  getGroupAtInfo() {
    return this.groupAtInfoList
  }

  get isMuted(): boolean {
    return this.messageRemindType !== TYPES.MSG_REMIND_ACPT_AND_NOTE
  }

  deleteConversation() {
    return need().deleteConversation(this.conversationID)
  }
  pinConversation() {
    return need().pinConversation(this.conversationID, !this.isPinned)
  }
  /** Toggles between notifying and receiving silently. */
  muteConversation() {
    return need().muteConversation(this.conversationID, !this.isMuted)
  }
}
