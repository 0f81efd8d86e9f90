import { CHAT_ERROR } from './constants'
import type { ChatError } from './types'

/** The one error type engine operations reject with: `code` and `message`, nothing else needed. */
export class ChatServiceError extends Error implements ChatError {
  readonly code: number
  constructor(code: number, message: string) {
    super(message)
    this.name = 'ChatServiceError'
    this.code = code
  }
}

export function chatError(code: number, message: string): ChatServiceError {
  return new ChatServiceError(code, message)
}

export const notSignedIn = () =>
  chatError(CHAT_ERROR.NOT_SIGNED_IN, 'Not signed in to the chat service; sign in first.')

export const badArgument = (what: string) =>
  chatError(CHAT_ERROR.BAD_REQUEST, `Invalid argument: ${what}.`)

/** Turns anything thrown into a `{code, message}` error. */
export function toChatError(err: unknown): ChatServiceError {
  if (err instanceof ChatServiceError) return err
  if (err && typeof err === 'object' && 'code' in err && typeof err.code === 'number') {
    const message = 'message' in err && typeof err.message === 'string' ? err.message : ''
    return new ChatServiceError(err.code, message)
  }
  return new ChatServiceError(CHAT_ERROR.SERVER, err instanceof Error ? err.message : String(err))
}
