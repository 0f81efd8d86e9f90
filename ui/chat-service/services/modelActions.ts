// The verbs that message and conversation models offer the screens (`message.revokeMessage()`,
// `conversation.pinConversation()`, ...). Importing this module hands them to the models.
import { TYPES } from '../constants'
import { conversations, outbox, session, timeline } from '../engine/chatEngine'
import { badArgument } from '../errors'
import { bindModelActions, type ModelActions } from '../models'
import { ok } from '../result'
import { store } from '../store'
import type { Message } from '../types'

export const modelActions: ModelActions = {
  async revokeMessage(message: Message) {
    const d = await session.call<{ message: Message }>('message.revoke', { ID: message.ID })
    return ok({ message: timeline.replace(d.message) as Message })
  },
  async deleteMessage(messages: Message[]) {
    const ids = messages.map((m) => m.ID)
    await session.call('message.delete', { IDs: ids })
    timeline.forget(ids)
    return ok({ messageList: messages })
  },
  quoteMessage(message: Message) {
    store.update('chat', 'quoteMessage', { message, type: 'quote' })
  },
  async resendMessage(message: Message) {
    if (message.status !== 'fail') throw badArgument('only a failed message can be sent again')
    const model = timeline.replace({ ...message, status: 'unSend' })
    return outbox.send(model)
  },
  async deleteConversation(conversationID: string) {
    await session.call('conversation.delete', { conversationID })
    conversations.remove(conversationID)
    return ok({ conversationID })
  },
  async pinConversation(conversationID: string, isPinned: boolean) {
    await session.call('conversation.pin', { conversationID, isPinned })
    conversations.patch(conversationID, { isPinned })
    return ok({ conversationID })
  },
  async muteConversation(conversationID: string, mute: boolean) {
    const messageRemindType = mute ? TYPES.MSG_REMIND_ACPT_NOT_NOTE : TYPES.MSG_REMIND_ACPT_AND_NOTE
    await session.call('conversation.setRemind', { conversationID, messageRemindType })
    conversations.patch(conversationID, { messageRemindType })
    return ok({ conversationID })
  },
}
bindModelActions(modelActions)
