// What one row of the message list shows, derived from its message in one pass; MessageItem.vue
// draws it. Module functions rather than closures per row: rows are built by the thousand while a
// long history is scrolled.
import { KitStore, TYPES } from '@/chat-service'
import type { Message, MessageModel } from '@/chat-service'
import { t } from '@/i18n'
import { displayUserId } from '@/identity/identityLinks'
import { decryptBubbleText } from '../crypto/textCipher'
import { findEmoji } from '../shared/emoji'
import { readReceiptLabel, reactionUsersText, senderName } from '../shared/format'
import { quoteReferenceAbstract } from '../shared/quoteText'
import { isRobotUserID } from '../shared/robot'
import { CALL_TYPE_VIDEO, callText, callType, groupTipText, type GroupTipPayload } from '../shared/tips'
import { isCallSignal, messageReplyOf, messageShape } from './messageRules'

const SPINNER_TYPES: string[] = [TYPES.MSG_TEXT, TYPES.MSG_FACE, TYPES.MSG_LOCATION, TYPES.MSG_CUSTOM, TYPES.MSG_MERGER]
const PROGRESS_TYPES: string[] = [TYPES.MSG_IMAGE, TYPES.MSG_VIDEO, TYPES.MSG_FILE]

/** What a row's texts depend on besides its message. */
export interface RowContext {
  isGroup: boolean
  myUserID: string
  receiptsOn: boolean
  roomLike: boolean
}

function callContextOf(message: Message, ctx: RowContext) {
  return {
    isGroup: ctx.isGroup,
    myUserID: ctx.myUserID,
    sender: message.from,
    displayName: (id: string) => (id === message.from ? senderName(message) : id),
  }
}
function tipTextOf(message: Message, ctx: RowContext): string {
  if (message.type === TYPES.MSG_GRP_TIP) return groupTipText(message.payload as GroupTipPayload)
  const info = (message as MessageModel).getSignalingInfo?.()
  if (info) return callText(info, callContextOf(message, ctx))
  // "group_create": the operator and what happened.
  try {
    const data = JSON.parse((message.payload as { data: string }).data)
    return `${data.opUser ?? ''} ${data.content ?? ''}`
  } catch {
    return t('KitChat.customMessage')
  }
}
function revokedTextOf(message: Message, isOut: boolean, ctx: RowContext): string {
  const who =
    message.revoker && message.revoker !== message.from
      ? message.revoker === ctx.myUserID
        ? t('KitChat.you')
        : message.revoker
      : isOut
        ? t('KitChat.you')
        : senderName(message)
  return `${who}${t('KitChat.revokedSuffix')}`
}
function riskTextOf(message: Message, isOut: boolean): string {
  if (!message.hasRiskContent) return ''
  const tail = isOut
    ? t('KitChat.riskSendFailed')
    : message.type === TYPES.MSG_AUDIO
      ? t('KitChat.riskCannotListen')
      : t('KitChat.riskCannotView')
  return `${t('KitChat.riskContent')}, ${tail}`
}
function replyTextOf(reply: NonNullable<ReturnType<typeof messageReplyOf>>): string {
  if (KitStore.getMessageModel(reply.messageID)?.isRevoked) return t('KitChat.quoteRevoked')
  // The record carries the sender as the quoting client saw it; a shadow ID shows as people read it.
  return `${displayUserId(reply.messageSender)}: ${quoteReferenceAbstract(reply)}`
}

// Everything the row shows, derived in one pass: rows are mounted by the thousand while scrolling
// a long history, and one derived value per row is far lighter than one per field.
export function describeRow(message: Message, ctx: RowContext) {
  const shape = messageShape(message)
  const isOut = message.flow === 'out'
  const signal = shape === 'call' ? (message as MessageModel).getSignalingInfo?.() : undefined
  const reply = messageReplyOf(message)
  const riskText = riskTextOf(message, isOut)
  const reactions = (message.reactionList ?? [])
    .filter((r) => r.totalUserCount > 0)
    .map((r) => ({ ...r, emoji: findEmoji(r.reactionID), names: reactionUsersText(r.partialUserList ?? [], r.totalUserCount) }))
  const text = message.type === TYPES.MSG_TEXT ? decryptBubbleText(String((message.payload as { text?: string }).text ?? '')) : ''
  return {
    shape,
    isOut,
    isRobotMessage: isRobotUserID(message.from),
    // Decrypted once per message, not on every redraw of the row (selection, highlight).
    text,
    // Most texts have no emoji; they are set as plain text, without the emoji drawing.
    textHasEmoji: text.includes('['),
    tipText: shape === 'tip' ? tipTextOf(message, ctx) : '',
    revokedText: shape === 'revoked' ? revokedTextOf(message, isOut, ctx) : '',
    canReEdit:
      isOut && message.type === TYPES.MSG_TEXT && (!message.revoker || message.revoker === ctx.myUserID),
    call: signal ? { text: callText(signal, callContextOf(message, ctx)), video: callType(signal) === CALL_TYPE_VIDEO } : null,
    receipt: readReceiptLabel(message, {
      enabled: ctx.receiptsOn,
      isGroup: ctx.isGroup,
      roomLike: ctx.roomLike,
      isCallSignal: isCallSignal(message),
    }),
    riskText,
    failed: message.status === 'fail' || message.hasRiskContent,
    spinner: message.status === 'unSend' && SPINNER_TYPES.includes(message.type),
    progress: PROGRESS_TYPES.includes(message.type) && (message.progress ?? 1) < 1 ? message.progress : null,
    reply,
    replyText: reply ? replyTextOf(reply) : '',
    reactions,
  }
}
export type RowView = ReturnType<typeof describeRow>
