// One-line summaries of messages: the conversation list's abstract, the quote texts and the
// desktop notification body.
import { t } from '@/i18n'
import { TYPES } from '@/chat-service/constants'
import { emojiCodesToNames } from '../shared/emoji'
import { decryptAfterColon, decryptText } from '../crypto/textCipher'
import { callText, groupTipText, signalingFromCustomData } from '../shared/tips'
import type { ChatMessage, ConversationLike } from '../shared/model'

/** "99+" above 99. */
export function countText(count: number): string {
  return count > 99 ? '99+' : String(count)
}

const SHOW_TEXT_KEYS: Record<string, string> = {
  '[Image]': 'KitChat.labelImage',
  '[Voice]': 'KitChat.labelVoice',
  '[Video]': 'KitChat.labelVideo',
  '[File]': 'KitChat.labelFile',
  '[Location]': 'KitChat.labelLocation',
  '[Animated Sticker]': 'KitChat.labelFace',
  '[Custom Messages]': 'KitChat.labelCustom',
  '[Group Notification]': 'KitChat.labelGroupTip',
  '[Chat Record]': 'KitChat.labelMerged',
  '[Chat History]': 'KitChat.labelMerged',
}

export function translateShowText(text: string): string {
  const key = SHOW_TEXT_KEYS[text]
  return key ? t(key) : text
}

export function isMuted(conversation: ConversationLike): boolean {
  return (
    conversation.messageRemindType === TYPES.MSG_REMIND_ACPT_NOT_NOTE ||
    conversation.messageRemindType === TYPES.MSG_REMIND_DISCARD
  )
}

export interface Draft {
  html: string
  abstract: string
  messageID?: string
  type?: string
}

export function parseDraft(text: string | undefined): Draft | null {
  if (!text) return null
  try {
    const draft = JSON.parse(text) as Draft
    return draft && typeof draft === 'object' && typeof draft.html === 'string' ? draft : null
  } catch {
    return null
  }
}

const REMOVED_KEYS: Record<number, string> = {
  4: 'KitConversation.removedFromGroup',
  5: 'KitConversation.groupDismissed',
  8: 'KitConversation.quitGroup',
}

export interface AbstractContext {
  myUserID: string
  isCurrent: boolean
  /** Friend remark of a user, when the user is a friend with one. */
  remarkOf?(userID: string): string | undefined
}

/** The mention label of a group with unread mentions, or the empty text. */
export function mentionLabel(conversation: ConversationLike): string {
  if (conversation.type !== TYPES.CONV_GROUP || !conversation.unreadCount) return ''
  const last = conversation.groupAtInfoList?.at(-1)
  const kind = last?.atTypeArray?.[0]
  if (kind === TYPES.CONV_AT_ME) return `[${t('KitConversation.atMe')}]`
  if (kind === TYPES.CONV_AT_ALL) return `[${t('KitConversation.atAll')}]`
  if (kind === TYPES.CONV_AT_ALL_AT_ME) {
    return `[${t('KitConversation.atAll')}][${t('KitConversation.atMe')}]`
  }
  return ''
}

/** Whether the item shows "[草稿]" before its abstract. */
export function showsDraftLabel(conversation: ConversationLike, isCurrent: boolean): boolean {
  return !isCurrent && parseDraft(conversation.draftText) !== null
}

/**
 * The conversation list's abstract of the last message, decrypted for display. Emoji codes of the
 * decrypted text stay codes here; the item renders them as pictures.
 */
export function conversationAbstract(conversation: ConversationLike, ctx: AbstractContext): string {
  const draft = parseDraft(conversation.draftText)
  if (draft && !ctx.isCurrent) return draft.abstract
  const removed = REMOVED_KEYS[conversation.operationType ?? 0]
  if (removed) return t(removed)
  const last = conversation.lastMessage
  if (!last || (!last.type && !last.messageForShow && !last.isRevoked)) return ''
  if (last.type === TYPES.MSG_GRP_TIP) return groupTipText(last.payload)

  // The count prefix goes in front after decryption: in a one-to-one conversation there is no
  // sender colon, and "[3条]" in front would keep the whole text from being decrypted.
  let countPrefix = ''
  const unread = conversation.unreadCount ?? 0
  if (conversation.messageRemindType === TYPES.MSG_REMIND_ACPT_NOT_NOTE && unread > 0) {
    countPrefix = `[${countText(unread)}${t('KitConversation.countUnit')}]`
  }
  let prefix = ''
  const isGroup = conversation.type === TYPES.CONV_GROUP
  if (isGroup && last.fromAccount) {
    const sender =
      last.fromAccount === ctx.myUserID
        ? t('KitConversation.me')
        : ctx.remarkOf?.(last.fromAccount) || last.nameCard || last.nick || last.fromAccount
    prefix += `${sender}:`
  }

  let content: string
  if (last.isRevoked) content = t('KitChat.revokedSuffix')
  else if (last.type === TYPES.MSG_TEXT) content = emojiCodesToNames(String(last.payload?.text ?? ''))
  else {
    const signaling =
      last.type === TYPES.MSG_CUSTOM ? signalingFromCustomData(last.payload?.data) : null
    content = signaling
      ? callText(signaling, {
          isGroup,
          myUserID: ctx.myUserID,
          sender: last.fromAccount ?? '',
          displayName: (id) => (id === last.fromAccount ? last.nick || id : id),
        })
      : translateShowText(last.messageForShow ?? '')
  }
  return countPrefix + decryptAfterColon(prefix + content)
}

/** Label of a quoted message by its type number in `messageReply`. */
export function quoteTypeLabel(messageType: number): string {
  const keys: Record<number, string> = {
    1: 'KitChat.labelText',
    2: 'KitChat.labelCustom',
    3: 'KitChat.labelImage',
    4: 'KitChat.labelAudio',
    5: 'KitChat.labelVideo',
    6: 'KitChat.labelFile',
    7: 'KitChat.labelLocation',
    8: 'KitChat.labelFace',
    9: 'KitChat.labelGroupTipShort',
    10: 'KitChat.labelMerged',
  }
  return t(keys[messageType] ?? 'KitChat.labelMessage')
}

/** The abstract shown in a quote reference under a bubble. */
export function quoteReferenceAbstract(reply: { messageAbstract?: string; messageType: number }): string {
  const stored = reply.messageAbstract ?? ''
  if (!stored) return quoteTypeLabel(reply.messageType)
  const shown = reply.messageType === 1 || reply.messageType === 10 ? decryptText(stored) : stored
  return emojiCodesToNames(shown)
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
      const key = signaling.actionType === 2 ? 'KitChat.callCancelGroup' : 'KitChat.callStarted'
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
