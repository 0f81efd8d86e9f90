// The texts of a quote: the reference under a bubble that quotes another message, and the
// preview above the editor while a quote is being written.
import { t } from '@/i18n'
import { QUOTED_TYPE, TYPES } from '@/chat-service'
import { decryptText } from '../crypto/textCipher'
import { emojiCodesToNames } from './emoji'
import type { ChatMessage } from './model'

const QUOTED_TYPE_LABELS: Record<number, string> = {
  [QUOTED_TYPE.TEXT]: 'KitChat.labelText',
  [QUOTED_TYPE.CUSTOM]: 'KitChat.labelCustom',
  [QUOTED_TYPE.IMAGE]: 'KitChat.labelImage',
  [QUOTED_TYPE.AUDIO]: 'KitChat.labelAudio',
  [QUOTED_TYPE.VIDEO]: 'KitChat.labelVideo',
  [QUOTED_TYPE.FILE]: 'KitChat.labelFile',
  [QUOTED_TYPE.LOCATION]: 'KitChat.labelLocation',
  [QUOTED_TYPE.FACE]: 'KitChat.labelFace',
  [QUOTED_TYPE.GROUP_TIP]: 'KitChat.labelGroupTipShort',
  [QUOTED_TYPE.MERGED]: 'KitChat.labelMerged',
}

/** Label of a quoted message by its type number in `messageReply`. */
export function quoteTypeLabel(messageType: number): string {
  return t(QUOTED_TYPE_LABELS[messageType] ?? 'KitChat.labelMessage')
}

/** The abstract shown in a quote reference under a bubble. */
export function quoteReferenceAbstract(reply: { messageAbstract?: string; messageType: number }): string {
  const stored = reply.messageAbstract ?? ''
  if (!stored) return quoteTypeLabel(reply.messageType)
  // Only texts and merged histories are quoted with their (encrypted) words.
  const encrypted = reply.messageType === QUOTED_TYPE.TEXT || reply.messageType === QUOTED_TYPE.MERGED
  return emojiCodesToNames(encrypted ? decryptText(stored) : stored)
}

/** The text after the sender in the quote preview above the editor. */
export function quotePreviewText(message: Pick<ChatMessage, 'type' | 'payload'>): string {
  switch (message.type) {
    case TYPES.MSG_TEXT:
      return emojiCodesToNames(decryptText(String(message.payload?.text ?? '')))
    case TYPES.MSG_IMAGE:
      return t('KitChat.labelImage')
    case TYPES.MSG_AUDIO:
      return t('KitChat.labelVoice')
    case TYPES.MSG_VIDEO:
      return t('KitChat.labelVideo')
    case TYPES.MSG_FILE:
      return t('KitChat.labelFile')
    case TYPES.MSG_CUSTOM:
      return t('KitChat.labelCustom')
    case TYPES.MSG_FACE:
      return t('KitChat.labelSticker')
    case TYPES.MSG_MERGER:
      return t('KitChat.labelMerged')
    default:
      return 'message'
  }
}
