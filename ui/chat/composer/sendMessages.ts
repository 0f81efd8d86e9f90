// What the composer sends. A picture, video or file goes out through `sendMedia` whichever way it
// came in (chosen in the picker, pasted or dropped into the editor), so the three cannot drift.
import { KitChatService, KitStore } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { encryptText } from '../crypto/textCipher'
import { emojiCodesToNames } from '../shared/emoji'
import { sendErrorText } from '../shared/format'
import { offlinePushInfo, type PushNotice } from '../shared/offlinePush'
import type { SendItem } from './editorItems'

export type MediaKind = Exclude<SendItem['kind'], 'text'>

/** Where the composer's messages go, and what their push notices say besides the description. */
export interface Destination {
  to: string
  conversationType: string
  isGroup: boolean
  needReadReceipt: boolean
  push: Omit<PushNotice, 'description'>
}

const MEDIA_LABELS: Record<MediaKind, string> = {
  image: 'KitChat.labelImage',
  video: 'KitChat.labelVideo',
  file: 'KitChat.labelFile',
}

function base(to: Destination) {
  return { to: to.to, conversationType: to.conversationType, needReadReceipt: to.needReadReceipt }
}
function extras(to: Destination, description: string) {
  return { offlinePushInfo: offlinePushInfo({ ...to.push, description }) }
}

/** A failed send: its toast, and the quote that went with it is let go. */
export function reportSendFailure(error: unknown): void {
  toast.error(sendErrorText(error))
  KitStore.update('chat', 'quoteMessage', {})
}

/** An encrypted text; in a group, with the members it mentions. */
export function sendText(to: Destination, text: string, atUserList: string[]): void {
  const payload = { text: encryptText(text), atUserList }
  const push = extras(to, emojiCodesToNames(text))
  const sending =
    to.isGroup && atUserList.length
      ? KitChatService.sendTextAtMessage({ ...base(to), payload }, push)
      : KitChatService.sendTextMessage({ ...base(to), payload: { text: payload.text } }, push)
  sending.catch(reportSendFailure)
}

export function sendMedia(to: Destination, kind: MediaKind, file: File): void {
  const options = { ...base(to), payload: { file } }
  const push = extras(to, t(MEDIA_LABELS[kind]))
  const sending =
    kind === 'image'
      ? KitChatService.sendImageMessage(options, push)
      : kind === 'video'
        ? KitChatService.sendVideoMessage(options, push)
        : KitChatService.sendFileMessage(options, push)
  sending.catch(reportSendFailure)
}

/** The editor's content, message by message in document order; empty texts are skipped. */
export function sendItems(to: Destination, items: readonly SendItem[]): void {
  for (const item of items) {
    if (item.kind === 'text') {
      if (item.text) sendText(to, item.text, item.atUserList)
    } else sendMedia(to, item.kind, item.file)
  }
}
