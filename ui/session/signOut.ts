// The ways a session ends. Each removes the session record and the chat kit's key and shows the
// login page; they differ in whether the chat service is told first and whether the page is
// replaced (no way back) or navigated to.
import type { Router } from 'vue-router'
import { clearSession } from './clearSession'

export type ChatLogout = () => Promise<unknown>

function loginPageShowing(router: Router): boolean {
  return router.currentRoute.value.name === 'login'
}

/** The chat service refused the stored user signature as expired. */
export function signOutExpiredSignature(router: Router): void {
  console.warn('❌ 用户签名已过期，清除登录信息并跳转到登录页')
  clearSession()
  if (!loginPageShowing(router)) void router.replace('/')
}

// Kept in memory only: the login page tells the user once, and a reload starts clean.
let kickReason = ''

/** Why the service last signed this client out, once: the login page explains it to the user. */
export function takeKickReason(): string {
  const reason = kickReason
  kickReason = ''
  return reason
}

/** The chat service's reason when it ends connections because the account got new credentials. */
export const CREDENTIALS_CHANGED_REASON = 'credentialsChanged'

/** The reason given when an identity switch left the client without any chat sign-in. */
export const CHAT_SIGN_IN_LOST_REASON = 'chatSignInLost'

let pendingRenewals = 0

/**
 * Announces that this client is about to get new credentials itself (a password change keeps the
 * user signed in): until the returned function is called, the service closing the chat connection
 * for that reason is expected and does not sign the user out.
 */
export function expectCredentialRenewal(): () => void {
  pendingRenewals += 1
  let done = false
  return () => {
    if (done) return
    done = true
    pendingRenewals -= 1
  }
}

/**
 * The chat service signed this client out (another login of the same account, an expired
 * signature, a sign-out by the service). A kick that arrives on the login page changes nothing.
 */
export function signOutKicked(router: Router, reason = ''): boolean {
  if (loginPageShowing(router)) return false
  if (reason === CREDENTIALS_CHANGED_REASON && pendingRenewals > 0) return false
  console.warn('用户被踢下线，清除登录信息并跳转到登录页')
  clearSession()
  kickReason = reason
  void router.replace('/')
  return true
}

/**
 * Logout from the settings menu and after account cancellation: the chat service is told first;
 * when it refuses, the user stays signed in and the error goes to the caller.
 */
export async function logoutAndLeave(router: Router, chatLogout: ChatLogout): Promise<void> {
  await chatLogout()
  clearSession()
  await router.push('/')
}
