// The one request routine of the member API: POST with a JSON body to a service line, optionally
// signed with the session token, and one rule for what counts as a failure and how it is worded.
import { t } from '@/i18n'
import { getSessionToken } from '@/session/loginInfo'
import { apiUrl, mainApiUrl } from './routes'

/** Every answer of the member API: `success`, an optional `message`, endpoint fields beside them. */
export interface ApiEnvelope {
  success?: unknown
  message?: unknown
  data?: unknown
  [field: string]: unknown
}

/** HTTP status of an `ApiError` whose request never got an answer. */
export const NO_RESPONSE_STATUS = 0

/**
 * A failed member API call. `message` is the text a screen shows by default: the server's own
 * `message`, else "请求失败: <url>", else (no answer at all) the network advice. Screens that word
 * failures themselves read `status` and `serverMessage`.
 */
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

  /** The server's non-empty `message`, if it sent one. */
  get serverMessage(): string | undefined {
    return serverMessageOf(this.envelope)
  }

  /** True when the server answered with a status outside 2xx. */
  get httpFailed(): boolean {
    return this.status !== NO_RESPONSE_STATUS && (this.status < 200 || this.status > 299)
  }
}

export interface SendOptions {
  /** Carry the session token as the `signature` header when there is one. Default: true. */
  signed?: boolean
  /** The chosen service line, or the main line whatever is chosen. Default: 'chosen'. */
  line?: 'chosen' | 'main'
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function serverMessageOf(envelope: ApiEnvelope | null): string | undefined {
  const message = envelope?.message
  return typeof message === 'string' && message !== '' ? message : undefined
}

/**
 * POSTs `body` as JSON to `path` on a service line and returns the envelope. Fails with `ApiError`
 * when the line cannot be reached, the HTTP status is not 2xx or `success` is not true. A body that
 * is not JSON fails with the parser's error.
 */
export async function send<T extends ApiEnvelope = ApiEnvelope>(
  path: string,
  body: object = {},
  { signed = true, line = 'chosen' }: SendOptions = {},
): Promise<T> {
  const url = line === 'main' ? mainApiUrl(path) : apiUrl(path)
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  const token = signed ? getSessionToken() : ''
  if (token) headers.signature = token
  let response: Response
  try {
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body) })
  } catch (error) {
    // The browser's own text ("Failed to fetch") tells the user nothing; say what to do instead.
    console.error('Request failed:', url, error)
    throw new ApiError(t('Common.networkError'), NO_RESPONSE_STATUS, url, null)
  }
  const parsed: unknown = await response.json()
  const envelope = isObject(parsed) ? (parsed as ApiEnvelope) : null
  if (!response.ok || envelope?.success !== true) {
    const message = serverMessageOf(envelope) ?? t('Common.requestFailed', { url })
    throw new ApiError(message, response.status, url, envelope)
  }
  return envelope as T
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
