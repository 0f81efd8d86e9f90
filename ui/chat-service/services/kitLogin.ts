// Signing in to and out of the chat service.
import { session } from '../engine/chatEngine'
import { wrap } from '../result'
import type { ChatResult } from '../types'

export interface LoginOptions {
  chatAppID: number
  userID: string
  userSig: string
  /** Usage tag of the caller; accepted and not used. */
  framework?: string
}

export const KitLogin = {
  /** Signs in and resolves once the client is ready (stores filled). */
  login(options: LoginOptions): Promise<ChatResult<{ userID: string }>> {
    return wrap(() =>
      session.login(Number(options.chatAppID), String(options.userID ?? ''), String(options.userSig ?? '')),
    )
  },
  logout(): Promise<ChatResult<Record<string, never>>> {
    return wrap(() => session.logout())
  },
}
