// The common request routine of the member API: POST with a JSON body, the session token in the
// `signature` header, and one envelope rule for success and failure.
import { t } from '@/i18n'
import { LOGIN_INFO_KEY } from '@/session/keys'
import { apiUrl, mainApiUrl } from './routes'

/** Every answer of the member API: `success`, an optional `message`, endpoint fields beside them. */
export interface ApiEnvelope {
  success?: unknown
  message?: unknown
  data?: unknown
  [field: string]: unknown
}

/** A failed member API call; `message` is the text the calling screen shows. */
export class ApiError extends Error {
  readonly status: number
  readonly url: string
  readonly envelope: ApiEnvelope | null

  constructor(message: string, status: number, url: string, envelope: ApiEnvelope | null) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.url = url
    this.envelope = envelope
  }
}

/** The member API token of the stored session record; never cached, so a new login applies at once. */
export function getSessionToken(): string {
  try {
    const text = localStorage.getItem(LOGIN_INFO_KEY)
    if (!text) return ''
    const record: unknown = JSON.parse(text)
    if (!record || typeof record !== 'object') return ''
    const token = (record as Record<string, unknown>).token
    return typeof token === 'string' ? token : ''
  } catch {
    return ''
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * POSTs `body` as JSON to `url` and returns the envelope. Fails when the HTTP status is not 2xx or
 * `success` is not true, with the server's `message`, else "请求失败: <url>". A body that is not
 * JSON fails with the parser's error.
 */
export async function postJson<T extends ApiEnvelope = ApiEnvelope>(
  url: string,
  body: object = {},
): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  const token = getSessionToken()
  if (token) headers.signature = token
  const response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body) })
  const parsed: unknown = await response.json()
  const envelope = isObject(parsed) ? (parsed as ApiEnvelope) : null
  if (!response.ok || envelope?.success !== true) {
    const message =
      typeof envelope?.message === 'string' && envelope.message !== ''
        ? envelope.message
        : t('Common.requestFailed', { url })
    throw new ApiError(message, response.status, url, envelope)
  }
  return envelope as T
}

/** `postJson` on the chosen service line. */
export function apiPost<T extends ApiEnvelope = ApiEnvelope>(path: string, body: object = {}): Promise<T> {
  return postJson<T>(apiUrl(path), body)
}

/** `postJson` on the main line, whatever line is chosen. */
export function apiPostMain<T extends ApiEnvelope = ApiEnvelope>(path: string, body: object = {}): Promise<T> {
  return postJson<T>(mainApiUrl(path), body)
}

/**
 * Reads an endpoint field that some answers carry at the top level and others under `data`; the
 * top level wins.
 */
export function envelopeField(envelope: ApiEnvelope | null | undefined, name: string): unknown {
  if (!envelope) return undefined
  if (envelope[name] !== undefined && envelope[name] !== null) return envelope[name]
  return isObject(envelope.data) ? envelope.data[name] : undefined
}
