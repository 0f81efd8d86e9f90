// Where the chat service lives. The interface settings name it (VITE_CHAT_URL, VITE_CHAT_APP_ID);
// an empty URL means "the chat endpoint of the chosen service line". Tests and the session code
// may override every value with `configureChatService`.
import { API_ROUTES, getApiBaseUrl } from '@/api/routes'
import { settings } from '@/settings'

export interface WebSocketLike {
  readonly readyState: number
  send(data: string): void
  close(code?: number, reason?: string): void
  onopen: ((ev: unknown) => void) | null
  onclose: ((ev: { code: number; reason: string }) => void) | null
  onerror: ((ev: unknown) => void) | null
  onmessage: ((ev: { data: unknown }) => void) | null
}
export type WebSocketFactory = new (url: string) => WebSocketLike

export interface ChatServiceConfig {
  /** ws:// or wss:// URL of the chat endpoint; empty to derive it from `lineBaseUrl`. */
  url: string
  /** Application ID expected by the service. */
  appID: number
  /** http(s) base URL of the chosen service line, used for the derived URL and for uploads. */
  lineBaseUrl: string
  /** WebSocket implementation; the browser's by default (tests pass the `ws` package). */
  WebSocket: WebSocketFactory | null
  /** Platform tag: one sign-in per user and platform; a newer one replaces the older. */
  platform: string
  /** Time to wait for one answer, ms. */
  requestTimeoutMs: number
}

const config: ChatServiceConfig = {
  url: settings.chatUrl,
  appID: settings.chatAppId,
  lineBaseUrl: '',
  WebSocket: null,
  platform: 'web',
  requestTimeoutMs: 15_000,
}

export function configureChatService(patch: Partial<ChatServiceConfig>): void {
  Object.assign(config, patch)
}

export function chatConfig(): Readonly<ChatServiceConfig> {
  return config
}

export function lineBaseUrl(): string {
  return (config.lineBaseUrl || getApiBaseUrl()).replace(/\/+$/, '')
}

/** The WebSocket URL to connect to now. */
export function chatServiceUrl(): string {
  if (config.url) return config.url
  const base = lineBaseUrl()
  if (!base) return ''
  const url = new URL(base)
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:'
  url.pathname = url.pathname.replace(/\/+$/, '') + '/chat'
  url.search = ''
  return url.toString()
}

/** http(s) URL of the upload endpoint, derived like the chat URL. */
export function uploadUrl(): string {
  const ws = chatServiceUrl()
  if (!ws) return ''
  const url = new URL(ws)
  url.protocol = url.protocol === 'wss:' ? 'https:' : 'http:'
  url.pathname = url.pathname.replace(/\/chat$/, '') + '/chat/media'
  return url.toString()
}

/**
 * http(s) base addresses under which the service's own stored media ("/chat/media/...") live: the
 * public address the service names, the line in use, and every other service line (one server
 * behind all of them; a sender may upload through another line than the reader uses).
 */
export function ownMediaBases(publicBase: string): string[] {
  const bases = publicBase ? [publicBase.replace(/\/+$/, '')] : []
  const upload = uploadUrl()
  if (upload) bases.push(upload.replace(/\/chat\/media$/, ''))
  for (const route of API_ROUTES) if (route.baseUrl) bases.push(route.baseUrl.replace(/\/+$/, ''))
  return bases
}

export function webSocketImpl(): WebSocketFactory | null {
  if (config.WebSocket) return config.WebSocket
  const native = (globalThis as { WebSocket?: unknown }).WebSocket
  return typeof native === 'function' ? (native as WebSocketFactory) : null
}
