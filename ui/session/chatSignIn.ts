// Signs in to the chat service with the credentials of the session record.
import { getLoginInfo } from './loginInfo'

export type ChatLogin = (chatAppID: number, userID: string, userSig: string) => Promise<unknown>

/** Codes the chat service gives for a user signature that is no longer valid. */
const EXPIRED_SIGNATURE_CODES = new Set([6206, 70001])

function firstPresent(source: Record<string, unknown>, names: string[]): unknown {
  for (const name of names) if (source[name] !== undefined && source[name] !== null) return source[name]
  return undefined
}

/** True when a sign-in failure means the stored user signature has expired. */
export function isExpiredSignatureError(error: unknown): boolean {
  const source = (error && typeof error === 'object' ? error : {}) as Record<string, unknown>
  const code = Number(firstPresent(source, ['code', 'errorCode', 'ErrorCode']))
  const text = String(firstPresent(source, ['message', 'errorMessage', 'ErrorMessage']) ?? '')
  return EXPIRED_SIGNATURE_CODES.has(code) || text.includes('expired') || text.includes('过期')
}

export type SignInOutcome = 'signed-in' | 'no-record' | 'expired' | 'failed'

export interface SignInResult {
  outcome: SignInOutcome
  /** The chat service's error when the sign-in failed. */
  error?: unknown
}

/**
 * Signs in with the record's active identity: whoever was active when the record was last written
 * (a user who left inside a shadow identity comes back as that identity).
 */
export async function signInToChat(login: ChatLogin): Promise<SignInResult> {
  const info = getLoginInfo()
  if (!info) return { outcome: 'no-record' }
  try {
    await login(info.chatAppID, info.userID, info.userSig)
    return { outcome: 'signed-in' }
  } catch (error) {
    console.error('❌ IM login failed:', error)
    return { outcome: isExpiredSignatureError(error) ? 'expired' : 'failed', error }
  }
}
