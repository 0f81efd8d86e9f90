// After a password change the service retires every chat signature of the account, this device's
// too, and answers with new ones: the record takes them and the chat service is signed in again,
// so the user stays signed in.
import type { ApiEnvelope } from '@/api'
import { chatLogin } from '@/app/chatBridge'
import { expectCredentialRenewal, getLoginInfo, patchLoginInfo, type LoginInfo } from '@/session'

/** The record patch for the new signatures; nothing when the answer carries none. */
export function renewedCredentials(record: LoginInfo, answer: ApiEnvelope): Partial<LoginInfo> | null {
  const realSig = typeof answer.user_sig === 'string' ? answer.user_sig : ''
  if (!realSig) return null
  const shadowSig = typeof answer.shadow_user_sig === 'string' ? answer.shadow_user_sig : record.shadowUserSig
  const shadowActive = record.identityType === 'shadow' && record.userID === record.shadowUserId
  return {
    realUserSig: realSig,
    shadowUserSig: shadowSig,
    userSig: shadowActive ? (shadowSig ?? record.userSig) : realSig,
  }
}

/**
 * Runs `change` (the member API request) while the chat connection's closing is expected, then
 * stores the new signatures and signs in to chat with them.
 */
export async function withCredentialRenewal(change: () => Promise<ApiEnvelope>): Promise<ApiEnvelope> {
  const release = expectCredentialRenewal()
  try {
    const answer = await change()
    const record = getLoginInfo()
    const patch = record ? renewedCredentials(record, answer) : null
    if (patch) {
      const next = patchLoginInfo(patch)
      if (next) {
        await chatLogin(next.chatAppID, next.userID, next.userSig).catch((error: unknown) =>
          console.error('❌ IM login failed:', error),
        )
      }
    }
    return answer
  } finally {
    release()
  }
}
