// The account dialogs' own member API requests. They read the JSON envelope whatever the HTTP
// status: the service answers refusals (a wrong code, a rate limit) with an envelope and a message.
import { API_ENDPOINTS, apiUrl, type ApiEnvelope } from '@/api'
import { t } from '@/i18n'
import { getSessionToken } from '@/session'

/**
 * What a code is asked for. Binding an address and cancelling the account are asked from inside
 * the account (the session token goes along), so a code mailed for them works for no other account.
 */
export type CodePurpose = 'reset' | 'bind' | 'cancel'

/** A refused request; `message` is the service's text, empty when it gave none. */
export class AccountRequestError extends Error {}

async function post(path: string, body: object, signed: boolean): Promise<ApiEnvelope> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  const token = signed ? getSessionToken() : ''
  if (token) headers.signature = token
  let response: Response
  try {
    response = await fetch(apiUrl(path), { method: 'POST', headers, body: JSON.stringify(body) })
  } catch {
    throw new AccountRequestError(t('Common.networkError'))
  }
  let envelope: ApiEnvelope | null = null
  try {
    const parsed: unknown = await response.json()
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) envelope = parsed as ApiEnvelope
  } catch {
    // an answer that is not JSON is a refusal without a message
  }
  return envelope ?? {}
}

function messageOf(envelope: ApiEnvelope): string {
  return typeof envelope.message === 'string' ? envelope.message : ''
}

/** The envelope when `success` is true; otherwise fails with its message, or the fallback text. */
async function expectSuccess(request: Promise<ApiEnvelope>, fallbackKey: string): Promise<ApiEnvelope> {
  const envelope = await request
  if (envelope.success !== true) throw new AccountRequestError(messageOf(envelope) || t(fallbackKey))
  return envelope
}

/** Mails a code to `email`; resolves to the request id that proves it later. */
export async function sendCode(email: string, purpose: CodePurpose): Promise<string> {
  const envelope = await expectSuccess(
    post(API_ENDPOINTS.SEND_CODE, { email, language: 'zh', purpose }, purpose !== 'reset'),
    'Profile.sendCodeFailed',
  )
  return typeof envelope.request_id === 'string' ? envelope.request_id : ''
}

/**
 * New password by e-mail code. The session token goes along so that this device stays signed in
 * while every other session of the account ends.
 */
export function resetPassword(email: string, code: string, requestId: string, password: string): Promise<ApiEnvelope> {
  return expectSuccess(
    post(API_ENDPOINTS.PASSWORD_RESET, { email, code, request_id: requestId, password }, true),
    'Profile.passwordChangeFailed',
  )
}

export function changePassword(oldPassword: string, newPassword: string): Promise<ApiEnvelope> {
  return expectSuccess(
    post(API_ENDPOINTS.PASSWORD_CHANGE, { old_password: oldPassword, new_password: newPassword }, true),
    'Profile.passwordChangeFailed',
  )
}

/** Binds the address to the signed-in account only: the service checks the token against `user_id`. */
export function bindEmail(userId: string, email: string, code: string, requestId: string): Promise<ApiEnvelope> {
  return expectSuccess(
    post(API_ENDPOINTS.EMAIL_BIND, { user_id: userId, email, code, request_id: requestId }, true),
    'Profile.bindFailed',
  )
}

export function cancelAccount(email: string, code: string, requestId: string): Promise<ApiEnvelope> {
  return expectSuccess(
    post(API_ENDPOINTS.ACCOUNT_CANCEL, { email, code, request_id: requestId }, true),
    'Profile.cancelFailed',
  )
}

/** Ends the member API session; the service also retires the chat signature it was given. */
export function endMemberSession(): Promise<ApiEnvelope> {
  return expectSuccess(post(API_ENDPOINTS.LOGOUT, {}, true), 'Profile.logoutFailed')
}
