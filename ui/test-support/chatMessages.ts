// Plain chat messages for tests of the chat views' rules: a delivered incoming text unless the
// patch says otherwise.
import type { Message } from '@/chat-service'

export const message = (patch: Partial<Message>): Message =>
  ({
    ID: 'm1', conversationID: 'C2Cbob', conversationType: 'C2C', type: 'text', flow: 'in', from: 'bob', to: 'me',
    time: 1000, status: 'success', payload: { text: 'x' }, cloudCustomData: '', isRevoked: false, isDeleted: false,
    hasRiskContent: false, reactionList: [], atUserList: [],
    ...patch,
  }) as Message

/** A custom message whose data is `data` as JSON. */
export const customMessage = (data: object, patch: Partial<Message> = {}) =>
  message({ type: 'custom', payload: { data: JSON.stringify(data), description: '', extension: '' }, ...patch })

/** An answer of the built-in robot. */
export const robotAnswer = (data: object) => customMessage({ chatbotPlugin: 2, ...data }, { from: '@RBT#helper' })
