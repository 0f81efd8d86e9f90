// Constant values of the chat engine. Screens compare against these names, never against the
// literal values, so the values are free to follow the wire protocol.
import * as vocabulary from './vocabulary'

export const TYPES = {
  // Conversation kinds and their ID prefixes.
  CONV_C2C: 'C2C',
  CONV_GROUP: 'GROUP',
  CONV_SYSTEM: 'SYSTEM',

  // Message types.
  MSG_TEXT: 'text',
  MSG_IMAGE: 'image',
  MSG_AUDIO: 'audio',
  MSG_VIDEO: 'video',
  MSG_FILE: 'file',
  MSG_FACE: 'face',
  MSG_LOCATION: 'location',
  MSG_MERGER: 'merged',
  MSG_CUSTOM: 'custom',
  MSG_GRP_TIP: 'groupTip',
  MSG_GRP_SYS_NOTICE: 'groupSystemNotice',

  // Image entry kinds inside `imageInfoArray` (original, large, thumbnail, in this order).
  IMG_ORIGIN: 0,
  IMG_BIG: 1,
  IMG_THUMB: 2,
  // `imageFormat` of image payloads.
  IMAGE_FORMAT_JPG: 1,
  IMAGE_FORMAT_GIF: 2,
  IMAGE_FORMAT_PNG: 3,
  IMAGE_FORMAT_BMP: 4,
  IMAGE_FORMAT_UNKNOWN: 255,

  // The user ID that a mention of every member carries.
  MSG_AT_ALL: '@ALL',

  // Notification setting of a conversation.
  MSG_REMIND_ACPT_AND_NOTE: 'AcceptAndNotify',
  MSG_REMIND_ACPT_NOT_NOTE: 'AcceptNotNotify',
  MSG_REMIND_DISCARD: 'Discard',

  // Kinds of mention in `groupAtInfoList[].atTypeArray`.
  CONV_AT_ME: 1,
  CONV_AT_ALL: 2,
  CONV_AT_ALL_AT_ME: 3,

  // Group kinds.
  GRP_WORK: 'Work',
  GRP_PUBLIC: 'Public',
  GRP_MEETING: 'Meeting',
  GRP_AVCHATROOM: 'AVChatRoom',
  GRP_COMMUNITY: 'Community',

  // Join options.
  JOIN_OPTIONS_FREE_ACCESS: 'FreeAccess',
  JOIN_OPTIONS_NEED_PERMISSION: 'NeedPermission',
  JOIN_OPTIONS_DISABLE_APPLY: 'DisableApply',

  // Member roles.
  GRP_MBR_ROLE_OWNER: 'Owner',
  GRP_MBR_ROLE_ADMIN: 'Admin',
  GRP_MBR_ROLE_MEMBER: 'Member',

  // Group tip operation types (`payload.operationType` of a group tip message).
  GRP_TIP_MBR_JOIN: 1,
  GRP_TIP_MBR_QUIT: 2,
  GRP_TIP_MBR_KICKED_OUT: 3,
  GRP_TIP_MBR_SET_ADMIN: 4,
  GRP_TIP_MBR_CANCELED_ADMIN: 5,
  GRP_TIP_GRP_PROFILE_UPDATED: 6,
  GRP_TIP_MBR_PROFILE_UPDATED: 7,
  GRP_TIP_OWNER_CHANGED: 8,

  // Group system notice operation types (`payload.operationType`).
  GRP_SYS_JOIN_GROUP_REQUEST: 1,
  GRP_SYS_JOIN_GROUP_ACCEPT: 2,
  GRP_SYS_JOIN_GROUP_REFUSE: 3,
  GRP_SYS_KICKED_OUT: 4,
  GRP_SYS_GROUP_DISMISSED: 5,
  GRP_SYS_GROUP_CREATED: 6,
  GRP_SYS_INVITED: 7,
  GRP_SYS_QUIT: 8,
  GRP_SYS_SET_ADMIN: 9,
  GRP_SYS_CANCELED_ADMIN: 10,
  GRP_SYS_CUSTOM: 255,

  // Group applications.
  GRP_APPLICATION_JOIN: 0,
  GRP_APPLICATION_INVITE: 1,

  // Genders, friend-adding policies and friend operations, as the service spells them.
  ...vocabulary,

  // Kinds of forced sign-out (`user.kickedOut`).
  KICKED_OUT_MULT_ACCOUNT: 'multipleAccount',
  KICKED_OUT_MULT_DEVICE: 'multipleDevice',
  KICKED_OUT_USERSIG_EXPIRED: 'userSigExpired',
  KICKED_OUT_REST_API: 'REST_API_Kick',

  // Network states (`user.netStateChange`).
  NET_STATE_CONNECTED: 'connected',
  NET_STATE_CONNECTING: 'connecting',
  NET_STATE_DISCONNECTED: 'disconnected',

  // User status (`user.userStatusList[].statusType`).
  USER_STATUS_UNKNOWN: 0,
  USER_STATUS_ONLINE: 1,
  USER_STATUS_OFFLINE: 2,
} as const

// Names that the screens use directly (the friend vocabulary comes from vocabulary.ts).
export const GROUP_ROLE_OWNER = TYPES.GRP_MBR_ROLE_OWNER
export const GROUP_ROLE_ADMIN = TYPES.GRP_MBR_ROLE_ADMIN
export const GROUP_ROLE_MEMBER = TYPES.GRP_MBR_ROLE_MEMBER
export const GROUP_TYPE_PUBLIC = TYPES.GRP_PUBLIC
export const GROUP_TYPE_WORK = TYPES.GRP_WORK

/** The search service's kinds of search. */
export const SEARCH_TYPE = {
  SEARCH_USER: 'user',
  SEARCH_GROUP: 'group',
  SEARCH_MESSAGE: 'message',
} as const
export const SEARCH_USER = SEARCH_TYPE.SEARCH_USER

/** Display texts of message types, as the conversation list receives them in `messageForShow`. */
export const MESSAGE_FOR_SHOW: Record<string, string> = {
  [TYPES.MSG_IMAGE]: '[Image]',
  [TYPES.MSG_AUDIO]: '[Voice]',
  [TYPES.MSG_VIDEO]: '[Video]',
  [TYPES.MSG_FILE]: '[File]',
  [TYPES.MSG_LOCATION]: '[Location]',
  [TYPES.MSG_FACE]: '[Animated Sticker]',
  [TYPES.MSG_CUSTOM]: '[Custom Messages]',
  [TYPES.MSG_GRP_TIP]: '[Group Notification]',
  [TYPES.MSG_GRP_SYS_NOTICE]: '[Group Notification]',
  [TYPES.MSG_MERGER]: '[Chat Record]',
}

/** Codes that the chat service answers with; screens map some of them to their own texts. */
export const CHAT_ERROR = {
  NOT_SIGNED_IN: 2024,
  NETWORK: 2800,
  TIMEOUT: 2801,
  BAD_REQUEST: 2902,
  UNKNOWN_OPERATION: 2903,
  NOT_FOUND: 2904,
  FORBIDDEN: 2905,
  RATE_LIMITED: 2906,
  SERVER: 2999,
  LOCAL_FORBIDDEN_WORD: 3123,
  INVALID_IMAGE: 4004,
  FORBIDDEN_FILE: 4005,
  USER_SIG_BAD: 6206,
  FILE_MISSING: 7004,
  FILE_TOO_LARGE: 7005,
  MESSAGE_TOO_LONG: 8001,
  USER_SIG_EXPIRED: 70001,
  SENSITIVE_TEXT: 80001,
  SENSITIVE_IMAGE: 80004,
  SENDER_MUTED: 10017,
  NOT_GROUP_MEMBER: 10007,
  GROUP_NOT_FOUND: 10010,
  REVOKE_TIME_LIMIT: 20016,
  REVOKE_NOT_ALLOWED: 10031,
  BLACKLISTED: 20007,
  NOT_FRIEND: 20022,
  REACTION_LIMIT: 23005,
  FRIEND_PENDING: 30539,
  FRIEND_EXISTS: 30015,
  FRIEND_REFUSED: 30516,
  FRIEND_ADD_FORBIDDEN: 38005,
  USER_NOT_FOUND: 40006,
} as const

/**
 * `messageType` of a quote record (`messageReply` in a message's cloud data): the quoted message's
 * type as the number every client of the service reads.
 */
export const QUOTED_TYPE = {
  TEXT: 1,
  CUSTOM: 2,
  IMAGE: 3,
  AUDIO: 4,
  VIDEO: 5,
  FILE: 6,
  LOCATION: 7,
  FACE: 8,
  GROUP_TIP: 9,
  MERGED: 10,
} as const
