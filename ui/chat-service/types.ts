// The data shapes the chat engine hands to the screens. Field names follow what the screens read;
// the wire protocol (server/chat/PROTOCOL.md) carries the same names so no mapping layer is needed.

export type ConversationType = 'C2C' | 'GROUP' | 'SYSTEM'
export type MessageType =
  | 'text'
  | 'image'
  | 'audio'
  | 'video'
  | 'file'
  | 'face'
  | 'location'
  | 'merged'
  | 'custom'
  | 'groupTip'
  | 'groupSystemNotice'
export type MessageFlow = 'in' | 'out'
export type MessageStatus = 'unSend' | 'success' | 'fail'
export type GroupType = 'Work' | 'Public' | 'Meeting' | 'AVChatRoom' | 'Community'
export type GroupRole = 'Owner' | 'Admin' | 'Member'
export type JoinOption = 'FreeAccess' | 'NeedPermission' | 'DisableApply'
export type MessageRemindType = 'AcceptAndNotify' | 'AcceptNotNotify' | 'Discard'

/** Failure of every engine operation: a numeric code and a readable message. */
export interface ChatError {
  code: number
  message: string
}

/** Success answer of every engine operation. */
export interface ChatResult<T> {
  code: 0
  data: T
}

/** One key/value pair of a custom field (friend, group or member). */
export interface CustomField {
  key: string
  value: string
}

// ---- payloads by message type ----

export interface TextPayload {
  text: string
}
export interface ImageInfo {
  /** 0 original, 1 large, 2 thumbnail. */
  type: number
  url: string
  width: number
  height: number
  size: number
}
export interface ImagePayload {
  uuid: string
  /** 1 jpg, 2 gif, 3 png, 4 bmp, 255 other. */
  imageFormat: number
  imageInfoArray: ImageInfo[]
}
export interface AudioPayload {
  uuid: string
  url: string
  /** Duration in seconds. */
  second: number
  size: number
}
export interface VideoPayload {
  videoUUID: string
  videoUrl: string
  remoteVideoUrl: string
  videoFormat: string
  videoSecond: number
  videoSize: number
  snapshotUUID: string
  snapshotUrl: string
  snapshotWidth: number
  snapshotHeight: number
}
export interface FilePayload {
  uuid: string
  fileName: string
  fileUrl: string
  fileSize: number
}
export interface FacePayload {
  index: number
  /** Sticker identifier within its sticker group. */
  data: string
}
export interface LocationPayload {
  description: string
  longitude: number
  latitude: number
}
export interface MergedPayload {
  title: string
  abstractList: string[]
  /** Text shown by clients that cannot show merged messages. */
  compatibleText: string
  /** Nested messages; empty when they have to be fetched with `downloadMergedMessages`. */
  messageList: MergedMessageEntry[]
  /** Present when the entries are stored apart from the message. */
  downloadKey: string
  version: number
}
export interface MergedMessageEntry {
  ID: string
  from: string
  nick: string
  avatar: string
  time: number
  type: MessageType
  payload: MessagePayload
  cloudCustomData: string
}
export interface CustomPayload {
  /** JSON text; its `businessID` selects how screens draw it. */
  data: string
  description: string
  extension: string
}
export interface GroupTipMemberInfo {
  userID: string
  nick: string
  /** Mute end in seconds since the epoch; 0 when the member was unmuted. */
  muteTime: number
}
export interface GroupTipPayload {
  operatorID: string
  operatorNick: string
  /** See `TYPES.GRP_TIP_*`. */
  operationType: number
  userIDList: string[]
  /** Nicknames of `userIDList`, in the same order. */
  nickList: string[]
  /** Changed group fields for `GRP_TIP_GRP_PROFILE_UPDATED` (`name`, `notification`, `muteAllMembers`, ...). */
  newGroupProfile: Partial<GroupProfile> | null
  /** Muted or unmuted members for `GRP_TIP_MBR_PROFILE_UPDATED`. */
  memberList: GroupTipMemberInfo[]
  memberNum: number
}
export interface GroupSystemNoticePayload {
  /** See `TYPES.GRP_SYS_*`. */
  operationType: number
  groupProfile: { groupID: string; name: string; type: GroupType; avatar: string }
  operatorID: string
  /** Reason or wording given by the operator. */
  handleMessage: string
  userIDList: string[]
}
export type MessagePayload =
  | TextPayload
  | ImagePayload
  | AudioPayload
  | VideoPayload
  | FilePayload
  | FacePayload
  | LocationPayload
  | MergedPayload
  | CustomPayload
  | GroupTipPayload
  | GroupSystemNoticePayload

export interface ReadReceiptInfo {
  readCount: number
  unreadCount: number
  isPeerRead: boolean
}
export interface MessageReaction {
  reactionID: string
  totalUserCount: number
  /** The first reacting users. */
  partialUserList: Array<{ userID: string; nick: string; avatar: string }>
  reactedByMyself: boolean
}
export interface OfflinePushInfo {
  title?: string
  description?: string
  extension?: string
  androidInfo?: Record<string, unknown>
  apnsInfo?: Record<string, unknown>
}

/** A chat message as the engine keeps it. */
export interface Message {
  ID: string
  conversationID: string
  conversationType: ConversationType
  type: MessageType
  flow: MessageFlow
  from: string
  /** Peer user ID (one-to-one) or group ID. */
  to: string
  nick: string
  nameCard: string
  avatar: string
  /** Seconds since the epoch, set by the service. */
  time: number
  /** Position in the conversation; 0 until the service stored the message. */
  sequence: number
  status: MessageStatus
  /** Upload progress 0..1. */
  progress: number
  payload: MessagePayload
  cloudCustomData: string
  isRevoked: boolean
  revoker: string
  isDeleted: boolean
  hasRiskContent: boolean
  needReadReceipt: boolean
  isPeerRead: boolean
  readReceiptInfo: ReadReceiptInfo
  reactionList: MessageReaction[]
  atUserList: string[]
  /** Error of the last failed send, when `status` is "fail". */
  errorCode?: number
}

export interface UserProfile {
  userID: string
  nick: string
  avatar: string
  selfSignature: string
  gender: string
  /** YYYYMMDD as a number, 0 when unknown. */
  birthday: number
  allowType: string
  profileCustomField: CustomField[]
}

export interface GroupAtInfo {
  messageSequence: number
  atTypeArray: number[]
}

export interface LastMessage {
  ID: string
  /** Seconds. */
  lastTime: number
  lastSequence: number
  fromAccount: string
  nick: string
  nameCard: string
  type: MessageType
  payload: MessagePayload
  messageForShow: string
  isRevoked: boolean
  cloudCustomData: string
}

export interface Conversation {
  conversationID: string
  type: ConversationType
  userProfile: UserProfile | null
  groupProfile: GroupProfile | null
  remark: string
  unreadCount: number
  isPinned: boolean
  messageRemindType: MessageRemindType
  lastMessage: LastMessage | null
  draftText: string
  groupAtInfoList: GroupAtInfo[]
  /** Sequence of the newest message in the conversation. */
  lastSequence: number
  /**
   * The last group event that took the user out of the group (4 removed, 5 dismissed, 8 quit),
   * or 0. Kept by the engine from the group system notices it receives.
   */
  operationType: number
}

export interface GroupSelfInfo {
  role: GroupRole | ''
  nameCard: string
  joinTime: number
  messageRemindType: MessageRemindType
  muteUntil: number
}

export interface GroupProfile {
  groupID: string
  name: string
  type: GroupType
  avatar: string
  introduction: string
  notification: string
  ownerID: string
  createTime: number
  joinOption: JoinOption
  inviteOption: JoinOption
  memberCount: number
  maxMemberCount: number
  muteAllMembers: boolean
  isSupportTopic: boolean
  groupCustomField: CustomField[]
  selfInfo: GroupSelfInfo
  lastMessage?: LastMessage | null
}

export interface GroupMember {
  userID: string
  nick: string
  avatar: string
  nameCard: string
  role: GroupRole
  joinTime: number
  /** Mute end in seconds since the epoch; 0 when not muted. */
  muteUntil: number
  memberCustomField: CustomField[]
}

export interface GroupApplication {
  applicationID: string
  groupID: string
  applicationType: number
  applicant: string
  applicantNick: string
  applicantAvatar: string
  /** For an invitation: the invited user. */
  userID: string
  note: string
  time: number
}

export interface Friend {
  userID: string
  remark: string
  groupList: string[]
  source: string
  wording: string
  /** Seconds. */
  addTime: number
  friendCustomField: CustomField[]
  profile: UserProfile
}

export interface FriendApplication {
  userID: string
  nick: string
  avatar: string
  wording: string
  source: string
  /** `FRIEND_APPLICATION_SENT_TO_ME` or `FRIEND_APPLICATION_SENT_BY_ME`. */
  type: string
  time: number
}

export interface FriendCheckResult {
  userID: string
  code: number
  relation: string
  resultCode: string
}

export interface UserStatus {
  userID: string
  statusType: number
  customStatus: string
}

export interface QuoteState {
  message: Message
  type: 'quote'
}

export interface TypingState {
  conversationID: string
  userID: string
  typing: boolean
}

export interface VoiceToTextEntry {
  messageID: string
  visible: boolean
}

/** Feature flags of the `application` store. */
export interface ApplicationFlags {
  enabledMessageReadReceipt: boolean
  enabledEmojiPlugin: boolean
  enabledVoiceToText: boolean
  enabledOnlineStatus: boolean
  enabledCloudSearch: boolean
  /** Revoke window in seconds. */
  revokeTimeLimit: number
  /** Largest text of one message, bytes. */
  maxTextBytes: number
  /** Largest upload, bytes. */
  maxUploadBytes: number
  /** Public address the service gives uploaded media under; empty: the service line's own. */
  mediaBaseURL: string
}

/** Result of `searchCloudMessages`. */
export interface MessageSearchResult {
  totalCount: number
  searchResultList: Array<{
    conversationID: string
    messageCount: number
    /** Matching messages; all of them when the search named one conversation. */
    messageList: Message[]
  }>
  /** Give back as `cursor` for the next page; empty on the last page. */
  cursor: string
}

export interface MessageListResult {
  messageList: Message[]
  /** No older messages remain. */
  isCompleted: boolean
  nextReqMessageID: string
}

export interface ReadMemberListResult {
  messageID: string
  /** The members of this page: readers for filter 0, non-readers for filter 1. */
  readUserIDList: string[]
  unreadUserIDList: string[]
  memberList: Array<{ userID: string; nick: string; avatar: string }>
  cursor: string
  isCompleted: boolean
}
