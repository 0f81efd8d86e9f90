// Sending a message the caller composed: check the target, show it as pending, send it.
import { TYPES } from '../constants'
import { outbox, timeline } from '../engine/chatEngine'
import { badArgument } from '../errors'
import type { MessageModel } from '../models'
import { store } from '../store'
import type { Message, OfflinePushInfo } from '../types'
import { withQuote } from './quote'

export interface SendOptions<P> {
  to: string
  conversationType: string
  payload: P
  cloudCustomData?: string
  needReadReceipt?: boolean
}
export interface SendExtras {
  offlinePushInfo?: OfflinePushInfo
}

export function requireTarget(options: { to?: unknown; conversationType?: unknown }): void {
  if (!options || typeof options.to !== 'string' || !options.to) throw badArgument('"to" must name a user or group')
  if (options.conversationType !== TYPES.CONV_C2C && options.conversationType !== TYPES.CONV_GROUP) {
    throw badArgument('"conversationType" must be "C2C" or "GROUP"')
  }
}

function sendPrepared(model: MessageModel, extras?: SendExtras) {
  timeline.showPending(model)
  return outbox.send(model, extras?.offlinePushInfo)
}

/** A text, quoting the message the user chose to quote, if any. */
export async function sendText(options: SendOptions<{ text: string; atUserList?: string[] }>, extras?: SendExtras) {
  requireTarget(options)
  const text = options.payload?.text
  if (typeof text !== 'string') throw badArgument('payload.text must be a text')
  const model = timeline.draft({
    to: options.to,
    conversationType: options.conversationType,
    type: TYPES.MSG_TEXT,
    payload: { text },
    cloudCustomData: withQuote(options.cloudCustomData),
    needReadReceipt: options.needReadReceipt,
    atUserList: options.payload.atUserList,
  })
  const result = await sendPrepared(model, extras)
  store.update('chat', 'quoteMessage', {})
  return result
}

/** A message whose payload the caller gave complete. */
export async function sendSimple<P extends Message['payload']>(
  type: Message['type'],
  options: SendOptions<P>,
  extras?: SendExtras,
) {
  requireTarget(options)
  if (!options.payload || typeof options.payload !== 'object') throw badArgument('payload is required')
  const model = timeline.draft({
    to: options.to,
    conversationType: options.conversationType,
    type,
    payload: options.payload,
    cloudCustomData: options.cloudCustomData,
    needReadReceipt: options.needReadReceipt,
  })
  return sendPrepared(model, extras)
}
