// The requests of the login screen. They go to the chosen line without the `signature` header:
// nobody is signed in yet, and a stale token must not travel with a new login.
import { API_ENDPOINTS, ApiError, apiUrl, NO_RESPONSE_STATUS, send, type ApiEnvelope } from '@/api'
import { t } from '@/i18n'
import { isEmail } from './validation'

export const VERIFICATION_REQUEST_ID_KEY = 'verification_request_id'

const unsigned = { signed: false } as const

/**
 * The login screen words failures its own way: an HTTP failure by its status first, then the
 * server's message, else the screen's fallback text.
 */
async function sendFromLoginScreen(
  path: string,
  body: object,
  fallbackKey: string,
  { checkStatus = true } = {},
): Promise<ApiEnvelope> {
  try {
    return await send(path, body, unsigned)
  } catch (error) {
    if (!(error instanceof ApiError) || error.status === NO_RESPONSE_STATUS) throw error
    if (checkStatus && error.httpFailed) throw new Error(`HTTP error! status: ${error.status}`)
    throw new Error(error.serverMessage ?? t(fallbackKey))
  }
}

/**
 * Mails a verification code to `email` and remembers the request id the code login needs. The HTTP
 * status is not tested: the service answers refusals (rate limits) with an envelope.
 */
export async function sendVerificationCode(email: string): Promise<void> {
  const envelope = await sendFromLoginScreen(
    API_ENDPOINTS.SEND_CODE,
    { email, language: 'zh' },
    'Login.sendCodeFailed',
    { checkStatus: false },
  )
  if (typeof envelope.request_id === 'string' && envelope.request_id !== '') {
    sessionStorage.setItem(VERIFICATION_REQUEST_ID_KEY, envelope.request_id)
  }
}

export function passwordLogin(identifier: string, password: string): Promise<ApiEnvelope> {
  const body = isEmail(identifier) ? { email: identifier, password } : { account: identifier, password }
  return sendFromLoginScreen(API_ENDPOINTS.PASSWORD_LOGIN, body, 'Login.loginFailed')
}

export async function codeLogin(email: string, code: string): Promise<ApiEnvelope> {
  const requestId = sessionStorage.getItem(VERIFICATION_REQUEST_ID_KEY)
  if (!requestId) throw new Error(t('Login.codeFirst'))
  const envelope = await sendFromLoginScreen(
    API_ENDPOINTS.CODE_VERIFY,
    { email, code, request_id: requestId },
    'Login.loginFailed',
  )
  sessionStorage.removeItem(VERIFICATION_REQUEST_ID_KEY)
  return envelope
}

export function register(account: string, password: string): Promise<ApiEnvelope> {
  return sendFromLoginScreen(API_ENDPOINTS.REGISTER, { account: account.trim(), password }, 'Login.registerFailed')
}

export interface PolicyDocument {
  title?: string
  content?: string
}

/** The user agreement or privacy policy; null when the service has none to give. */
export async function fetchPolicyDocument(
  path: typeof API_ENDPOINTS.USER_AGREEMENT | typeof API_ENDPOINTS.PRIVACY_POLICY,
): Promise<PolicyDocument | null> {
  const response = await fetch(apiUrl(path), { method: 'GET' })
  const envelope = (await response.json()) as ApiEnvelope
  if (envelope?.success === true && envelope.data && typeof envelope.data === 'object') {
    return envelope.data as PolicyDocument
  }
  return null
}
