// IDs the client makes or takes apart. A message ID is chosen here so that a retried send is
// stored once; a conversation ID is the conversation kind followed by the peer user or group ID.
import { TYPES } from './constants'
import { badArgument } from './errors'

export function randomId(): string {
  const bytes = new Uint8Array(16)
  globalThis.crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

/** Conversation ID of a send target; anything that is not a group is a one-to-one peer. */
export function conversationIdOf(conversationType: string, to: string): string {
  return (conversationType === TYPES.CONV_GROUP ? TYPES.CONV_GROUP : TYPES.CONV_C2C) + to
}

export const c2cConversationID = (userID: string): string => TYPES.CONV_C2C + userID
export const groupConversationID = (groupID: string): string => TYPES.CONV_GROUP + groupID

/** The peer user ID of a one-to-one conversation ID. */
export const c2cPeerOf = (conversationID: string): string => conversationID.slice(TYPES.CONV_C2C.length)

/** Where a message to this conversation goes; refuses IDs of other kinds. */
export function conversationTarget(conversationID: string): { to: string; conversationType: string } {
  for (const kind of [TYPES.CONV_GROUP, TYPES.CONV_C2C]) {
    if (conversationID.startsWith(kind)) return { to: conversationID.slice(kind.length), conversationType: kind }
  }
  throw badArgument(`unknown conversation "${conversationID}"`)
}
