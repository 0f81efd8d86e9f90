// Requests of the account screens (login, registration, password and e-mail, cancellation) that
// read the answer themselves instead of going through `postJson`. They carry no `signature`,
// except the two that act on the signed-in account: the password change, and the e-mail binding,
// which the service binds only to the account of that token.
import { t } from '@/i18n'
import { API_ENDPOINTS } from './endpoints'
import { getSessionToken, type ApiEnvelope } from './request'
import { apiUrl } from './routes'

const SIGNED_ENDPOINTS: ReadonlySet<string> = new Set([API_ENDPOINTS.PASSWORD_CHANGE, API_ENDPOINTS.EMAIL_BIND])

export interface DirectAnswer {
  /** HTTP status; the screens word a non-2xx answer themselves. */
  status: number
  ok: boolean
  /** The parsed body; a body that is not JSON rejects with the parser's error. */
  envelope: ApiEnvelope
}

/** POSTs `body` as JSON to `path` on the chosen line. */
export async function postDirect(path: string, body: object): Promise<DirectAnswer> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (SIGNED_ENDPOINTS.has(path)) {
    const token = getSessionToken()
    if (token) headers.signature = token
  }
  const url = apiUrl(path)
  let response: Response
  try {
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body) })
  } catch (error) {
    // The browser's own text ("Failed to fetch") tells the user nothing; say what to do instead.
    console.error('Request failed:', url, error)
    throw new Error(t('Common.networkError'))
  }
  const parsed: unknown = await response.json()
  const envelope = (parsed && typeof parsed === 'object' ? parsed : {}) as ApiEnvelope
  return { status: response.status, ok: response.ok, envelope }
}
