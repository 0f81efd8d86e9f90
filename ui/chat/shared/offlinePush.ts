// The push notice that travels with a sent message for members who are not online.
import type { OfflinePushInfo } from '@/chat-service'

/** `chatType` of the push extension's entity. */
const PUSH_CHAT_C2C = 1
const PUSH_CHAT_GROUP = 2

export interface PushNotice {
  /** The group's name in a group, else the sender's name. */
  title: string | undefined
  description: string
  /** The group ID in a group, else the sender's user ID. */
  sender: string | undefined
  nickName: string
  toGroup: boolean
}

export function offlinePushInfo(notice: PushNotice): OfflinePushInfo {
  return {
    title: notice.title,
    description: notice.description,
    extension: JSON.stringify({
      entity: {
        sender: notice.sender,
        nickName: notice.nickName,
        chatType: notice.toGroup ? PUSH_CHAT_GROUP : PUSH_CHAT_C2C,
        version: 1,
        action: 1,
      },
    }),
    androidInfo: {},
    apnsInfo: {},
  }
}
