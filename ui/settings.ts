// Deployment values of the interface, read once from the build settings (ui/.env, overridden by
// the environment or ui/.env.local). This is the one place the rest of the interface gets them from;
// README.md lists every value.

function text(value: string | undefined): string {
  return (value ?? '').trim()
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '')
}

/** The chat application ID the account service issues user signatures for. */
const DEFAULT_CHAT_APP_ID = 17416656

function chatAppIdFrom(value: string | undefined): number {
  const parsed = Number(text(value))
  return Number.isSafeInteger(parsed) && parsed > 0 ? parsed : DEFAULT_CHAT_APP_ID
}

export interface Settings {
  /** Base URL of the "main" service line (scheme, host, optional port; no trailing slash). */
  readonly apiMainUrl: string
  /** Base URL of the "cn" service line. */
  readonly apiCnUrl: string
  /** Chat service WebSocket URL; empty means "derive it from the chosen service line". */
  readonly chatUrl: string
  readonly chatAppId: number
  readonly updateConfigUrl: string
  /** Emoji and sticker image service; empty means "served by the service line under /emoji/". */
  readonly emojiBaseUrl: string
  /** Static map image service for location messages; empty means no map image. */
  readonly mapBaseUrl: string
  readonly mapKey: string
}

const env = import.meta.env

export const settings: Settings = Object.freeze({
  apiMainUrl: withoutTrailingSlash(text(env.VITE_API_MAIN_URL) || 'http://127.0.0.1:8800'),
  apiCnUrl: withoutTrailingSlash(text(env.VITE_API_CN_URL) || 'http://127.0.0.1:8801'),
  chatUrl: text(env.VITE_CHAT_URL),
  chatAppId: chatAppIdFrom(env.VITE_CHAT_APP_ID),
  updateConfigUrl: text(env.VITE_UPDATE_CONFIG_URL),
  emojiBaseUrl: withoutTrailingSlash(text(env.VITE_EMOJI_BASE_URL)),
  mapBaseUrl: withoutTrailingSlash(text(env.VITE_MAP_BASE_URL)),
  mapKey: text(env.VITE_MAP_KEY),
})

export interface MessageSecret {
  readonly keyText: string
  readonly ivText: string
}

/**
 * The message text key and IV. Kept out of `settings` so that logging or showing the settings can
 * never reveal them; only the message cipher asks for them.
 */
export function messageSecret(): MessageSecret {
  return { keyText: env.VITE_MESSAGE_KEY ?? '', ivText: env.VITE_MESSAGE_IV ?? '' }
}
