// What a conversation item says: the one-line abstract of its last message (or its draft), the
// mention and draft labels, and the unread count.
import { t } from '@/i18n'
import { MESSAGE_FOR_SHOW, TYPES } from '@/chat-service'
import { displayUserId } from '@/identity/identityLinks'
import { emojiCodesToNames } from '../shared/emoji'
import { decryptAfterColon } from '../crypto/textCipher'
import { callText, groupTipText, signalingFromCustomData } from '../shared/tips'
import type { ConversationLike } from '../shared/model'
import { parseDraft } from '../composer/draft'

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

// By the conversation's `operationType`: the group notice that ended the user's membership.
const REMOVED_KEYS: Record<number, string> = {
  [TYPES.GRP_SYS_KICKED_OUT]: 'KitConversation.removedFromGroup',
  [TYPES.GRP_SYS_GROUP_DISMISSED]: 'KitConversation.groupDismissed',
  [TYPES.GRP_SYS_QUIT]: 'KitConversation.quitGroup',
}

export interface AbstractContext {
  myUserID: string
  /** The account's other chat identity (its shadow), whose messages are the user's own too. */
  myOtherUserID?: string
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
      last.fromAccount === ctx.myUserID || (!!ctx.myOtherUserID && last.fromAccount === ctx.myOtherUserID)
        ? t('KitConversation.me')
        : ctx.remarkOf?.(last.fromAccount) || last.nameCard || last.nick || displayUserId(last.fromAccount)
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
      : // The display text by kind when the delivering path left it out: the preview must not
        // depend on whether the conversation came from a live message or from the list.
        translateShowText(last.messageForShow || MESSAGE_FOR_SHOW[last.type ?? ''] || '')
  }
  return countPrefix + decryptAfterColon(prefix + content)
}
