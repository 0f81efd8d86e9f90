// Small display rules of message elements.
import { t } from '@/i18n'
import { CHAT_ERROR, TYPES } from '@/chat-service'
import { displayUserId } from '@/identity/identityLinks'
import type { ChatMessage } from './model'

export function fileSizeText(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(2)}Mb`
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(2)}Kb`
  // Whole bytes have no fraction to show.
  return `${bytes} B`
}

export function voiceSeconds(seconds: number | undefined): number {
  return Math.max(1, Math.round(seconds ?? 0))
}

/** Width of a voice bar: 10 px per second plus 20 px. */
export function voiceBarWidth(seconds: number | undefined): number {
  return voiceSeconds(seconds) * 10 + 20
}

export function voiceLabel(seconds: number | undefined): string {
  return `${voiceSeconds(seconds)} " `
}

/** Scales an image to fit a box keeping its aspect ratio; smaller images stay as they are. */
export function fitSize(
  width: number | undefined,
  height: number | undefined,
  max = { width: 300, height: 300 },
): { width: number; height: number } {
  const w = width || max.width
  const h = height || max.height
  const scale = Math.min(1, max.width / w, max.height / h)
  return { width: Math.round(w * scale), height: Math.round(h * scale) }
}

export interface ReceiptContext {
  enabled: boolean
  isGroup: boolean
  /** Audio-video chat rooms and communities carry no receipts. */
  roomLike: boolean
  isCallSignal: boolean
}

export type ReceiptLabel = { text: string; unread: boolean } | null

export function readReceiptLabel(message: ChatMessage, ctx: ReceiptContext): ReceiptLabel {
  if (!ctx.enabled || message.hasRiskContent || ctx.roomLike || ctx.isCallSignal) return null
  if (message.flow !== 'out' || message.status !== 'success') return null
  if (ctx.isGroup) {
    if (!message.needReadReceipt) return null
    const info = message.readReceiptInfo ?? {}
    if (!info.readCount) return { text: t('KitChat.unread'), unread: true }
    if (info.unreadCount === 0) return { text: t('KitChat.allRead'), unread: false }
    return { text: t('KitChat.readCount', { count: info.readCount }), unread: true }
  }
  const read = message.needReadReceipt ? message.readReceiptInfo?.isPeerRead : message.isPeerRead
  return read ? { text: t('KitChat.read'), unread: false } : { text: t('KitChat.unread'), unread: true }
}

/** Names line of one reaction: up to three users, then "...等 N 人" from four on. */
export function reactionUsersText(
  users: Array<{ userID: string; nick?: string }>,
  total: number,
): string {
  const names = users
    .slice(0, 3)
    .map((u) => {
      const name = u.nick || u.userID
      return name.length > 10 ? `${name.slice(0, 10)}...` : name
    })
    .join(',')
  return total >= 4 ? `${names}...${t('KitChat.reactionEtc')} ${total} ${t('KitChat.reactionPeople')}` : names
}

const SEND_ERROR_KEYS: Record<number, string> = {
  [CHAT_ERROR.LOCAL_FORBIDDEN_WORD]: 'KitChat.sendErrorLocalWord',
  [CHAT_ERROR.INVALID_IMAGE]: 'KitChat.sendErrorImageFormat',
  [CHAT_ERROR.FORBIDDEN_FILE]: 'KitChat.sendErrorFileBanned',
  [CHAT_ERROR.FILE_MISSING]: 'KitChat.sendErrorFileMissing',
  [CHAT_ERROR.FILE_TOO_LARGE]: 'KitChat.sendErrorFileTooLarge',
  [CHAT_ERROR.MESSAGE_TOO_LONG]: 'KitChat.sendErrorTooLong',
  [CHAT_ERROR.SENSITIVE_TEXT]: 'KitChat.sendErrorSensitiveText',
  [CHAT_ERROR.SENSITIVE_IMAGE]: 'KitChat.sendErrorSensitiveImage',
  [CHAT_ERROR.SENDER_MUTED]: 'KitChat.sendErrorMuted',
}

/** The toast text for a failed send: the fixed text of known codes, else the service's message. */
export function sendErrorText(error: unknown): string {
  const { code, message } = (error ?? {}) as { code?: number; message?: string }
  const key = code !== undefined ? SEND_ERROR_KEYS[code] : undefined
  if (key) return t(key)
  return message || t('KitChat.sendFailed')
}

/** Extension of a saved image by its `imageFormat`, or null for formats that cannot be saved. */
export function imageExtension(format: number | undefined): string | null {
  switch (format) {
    case TYPES.IMAGE_FORMAT_JPG:
      return 'jpg'
    case TYPES.IMAGE_FORMAT_GIF:
      return 'gif'
    case TYPES.IMAGE_FORMAT_PNG:
      return 'png'
    case TYPES.IMAGE_FORMAT_BMP:
      return 'bmp'
    default:
      return null
  }
}

/**
 * The display name of a message's sender: remark, group name card, nickname, user ID (a shadow's
 * as a person reads it).
 */
export function senderName(message: Pick<ChatMessage, 'friendRemark' | 'nameCard' | 'nick' | 'from'>): string {
  return message.friendRemark || message.nameCard || message.nick || displayUserId(message.from)
}
