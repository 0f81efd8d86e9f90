// The fields of the chat engine's objects that the chat views read. Declared structurally so the
// display rules can be tested with plain objects.

export interface ImageInfo {
  url: string
  width?: number
  height?: number
  type?: number
}

export interface MessageReply {
  messageID: string
  messageAbstract: string
  messageSender: string
  messageType: number
  messageTime?: number
  messageSequence?: number
  version?: number
}

export interface ReadReceiptInfo {
  readCount?: number
  unreadCount?: number
  isPeerRead?: boolean
}

export interface ChatMessage {
  ID: string
  conversationID: string
  conversationType: string
  type: string
  flow: 'in' | 'out'
  from: string
  to: string
  nick?: string
  nameCard?: string
  friendRemark?: string
  avatar?: string
  time: number
  sequence?: number
  status: 'unSend' | 'success' | 'fail'
  progress?: number
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  payload: any
  cloudCustomData?: string
  isRevoked?: boolean
  revoker?: string
  revokerInfo?: { userID?: string; nick?: string }
  isDeleted?: boolean
  hasRiskContent?: boolean
  needReadReceipt?: boolean
  isPeerRead?: boolean
  readReceiptInfo?: ReadReceiptInfo
  reactionList?: Array<{ reactionID: string; totalUserCount: number; partialUserList?: Array<{ userID: string; nick?: string }>; reactedByMyself?: boolean }>
  atUserList?: string[]
}

export interface LastMessage {
  lastTime?: number
  fromAccount?: string
  nick?: string
  nameCard?: string
  type?: string
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  payload?: any
  messageForShow?: string
  isRevoked?: boolean
}

export interface ConversationLike {
  conversationID: string
  type: string
  userProfile?: { userID: string; nick?: string; avatar?: string } | null
  groupProfile?: { groupID: string; name?: string; avatar?: string; type?: string; notification?: string } | null
  remark?: string
  unreadCount?: number
  isPinned?: boolean
  messageRemindType?: string
  lastMessage?: LastMessage | null
  draftText?: string
  groupAtInfoList?: Array<{ atTypeArray?: number[] }>
  operationType?: number
}

export interface SignalingInfo {
  inviteID?: string
  inviter: string
  actionType: number
  inviteeList?: string[]
  groupID?: string
  /** Inner call data: JSON text on the wire, an object once the engine parsed it. */
  data?: unknown
  timeout?: number
}
