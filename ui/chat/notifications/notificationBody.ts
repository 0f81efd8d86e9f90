// The words of a desktop notification for a new message.
import { t } from '@/i18n'
import { TYPES } from '@/chat-service'
import { decryptText } from '../crypto/textCipher'
import { emojiCodesToNames } from '../shared/emoji'
import type { ChatMessage } from '../shared/model'
import { CALL_CANCEL, signalingFromCustomData } from '../shared/tips'

export interface NotificationContext {
  groupName?: string
  /** The inviter's display name of a call. */
  displayName(userID: string): string
}

/** The body of the desktop notification for a new message. */
export function notificationBody(message: ChatMessage, ctx: NotificationContext): string {
  if (message.type === TYPES.MSG_CUSTOM) {
    const signaling = signalingFromCustomData(message.payload?.data)
    if (signaling) {
      const name = ctx.displayName(signaling.inviter) || signaling.inviter
      const key = signaling.actionType === CALL_CANCEL ? 'KitChat.callCancelGroup' : 'KitChat.callStarted'
      return `${name} ${t(key)}`
    }
  }
  let sender: string
  if (message.conversationType === TYPES.CONV_GROUP) sender = ctx.groupName || message.to
  else if (message.conversationType === TYPES.CONV_SYSTEM) sender = t('KitChat.systemMessage')
  else sender = message.nick || message.from
  const labels: Record<string, string> = {
    [TYPES.MSG_CUSTOM]: 'KitChat.labelCustom',
    [TYPES.MSG_IMAGE]: 'KitChat.labelImage',
    [TYPES.MSG_AUDIO]: 'KitChat.labelVoice',
    [TYPES.MSG_VIDEO]: 'KitChat.labelVideo',
    [TYPES.MSG_FILE]: 'KitChat.labelFile',
    [TYPES.MSG_FACE]: 'KitChat.labelEmoji',
    [TYPES.MSG_MERGER]: 'KitChat.labelMerged',
    [TYPES.MSG_LOCATION]: 'KitChat.labelPlace',
  }
  const body =
    message.type === TYPES.MSG_TEXT
      ? emojiCodesToNames(decryptText(String(message.payload?.text ?? '')))
      : t(labels[message.type] ?? 'KitChat.labelCustom')
  return `${sender}: ${body}`
}
