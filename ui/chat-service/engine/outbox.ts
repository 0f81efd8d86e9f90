// Sends under way. A message goes out with the ID the client chose; one that a lost connection
// cut off goes out again with the same ID after the reconnect, so the service stores it once.
import { CHAT_ERROR } from '../constants'
import { chatError, toChatError } from '../errors'
import type { MessageModel } from '../models'
import { ok } from '../result'
import type { ChatResult, Message } from '../types'
import type { Session } from './session'
import type { Timeline } from './timeline'

type SendResult = ChatResult<{ message: MessageModel }>

/** What the service takes of a message; everything else it sets itself. */
function wireMessage(message: Message & { offlinePushInfo?: unknown }) {
  return {
    ID: message.ID,
    conversationID: message.conversationID,
    to: message.to,
    conversationType: message.conversationType,
    type: message.type,
    payload: message.payload,
    cloudCustomData: message.cloudCustomData,
    needReadReceipt: message.needReadReceipt,
    atUserList: message.atUserList,
    offlinePushInfo: message.offlinePushInfo,
  }
}

export class Outbox {
  /** Sends not yet confirmed, retried with the same ID after a reconnect. */
  private readonly unconfirmed = new Map<string, Message>()
  private readonly waiters = new Map<string, { resolve: (r: SendResult) => void; reject: (e: unknown) => void }>()

  constructor(
    private readonly session: Session,
    private readonly timeline: Timeline,
  ) {}

  /** Sends a message (already shown as pending) and resolves with the stored one. */
  send(model: MessageModel, offlinePushInfo?: unknown): Promise<SendResult> {
    const wire: Message & { offlinePushInfo?: unknown } = { ...model.toJSON(), offlinePushInfo }
    this.unconfirmed.set(model.ID, wire)
    return new Promise((resolve, reject) => {
      this.waiters.set(model.ID, { resolve, reject })
      void this.transmit(wire)
    })
  }

  /** After a sign-in: sends that were under way go out again. */
  resendAll(): void {
    for (const message of [...this.unconfirmed.values()]) void this.transmit(message)
  }

  /** Signed out: every send under way fails. */
  failAll(): void {
    for (const message of this.unconfirmed.values()) this.settle(message.ID, null, CHAT_ERROR.NOT_SIGNED_IN)
    this.unconfirmed.clear()
  }

  private async transmit(wire: Message): Promise<void> {
    const generation = this.session.generation
    try {
      const data = await this.session.call<{ message: Message }>('message.send', { message: wireMessage(wire) })
      if (generation !== this.session.generation) return
      this.unconfirmed.delete(wire.ID)
      this.settle(wire.ID, data.message, 0)
    } catch (err) {
      if (generation !== this.session.generation) return
      const e = toChatError(err)
      // A connection lost mid-send is retried after the reconnect (same ID, stored once).
      if ((e.code === CHAT_ERROR.NETWORK || e.code === CHAT_ERROR.TIMEOUT) && this.session.isReconnecting) return
      this.unconfirmed.delete(wire.ID)
      this.settle(wire.ID, null, e.code, e.message)
    }
  }

  private settle(id: string, stored: Message | null, code: number, message = ''): void {
    const waiter = this.waiters.get(id)
    this.waiters.delete(id)
    if (stored) {
      const model = this.timeline.toModel({ ...stored, status: 'success', progress: 1 })
      this.timeline.receive([model])
      waiter?.resolve(ok({ message: this.timeline.get(id) ?? model }))
      return
    }
    this.timeline.patch(id, { status: 'fail', errorCode: code })
    waiter?.reject(chatError(code, message || 'Sending the message failed.'))
  }
}
