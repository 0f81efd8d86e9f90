// Which pictures a message may load by itself. Our own chat service's stored media load at once;
// a picture on any other host is fetched only after the reader asks for it, since loading it tells
// that host who read the message and when (and lets a sender track readers).
import { reactive } from 'vue'
import { KitStore, ownMediaBases } from '@/chat-service'

const MEDIA_PATH = '/chat/media/'

/** True when `url` is media stored by our service: its path alone, or the path under one of `bases`. */
export function isOwnMedia(url: string, bases: readonly string[]): boolean {
  if (url.startsWith(MEDIA_PATH)) return true
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return false
  }
  if (parsed.username || parsed.password) return false
  return bases.some((base) => {
    let own: URL
    try {
      own = new URL(base)
    } catch {
      return false
    }
    const prefix = own.pathname.replace(/\/+$/, '') + MEDIA_PATH
    return parsed.protocol === own.protocol && parsed.host === own.host && parsed.pathname.startsWith(prefix)
  })
}

/** The host a picture would be fetched from, for the placeholder's text. */
export function mediaHost(url: string): string {
  try {
    return new URL(url).host
  } catch {
    return ''
  }
}

function currentBases(): string[] {
  return ownMediaBases(String(KitStore.getData('application', 'mediaBaseURL') ?? ''))
}

/** An address the page can load: our service's media path gets the service's address in front. */
export function loadableMediaUrl(url: string): string {
  if (!url.startsWith(MEDIA_PATH)) return url
  const base = currentBases()[0]
  return base ? base + url : url
}

// Messages whose outside pictures the reader chose to see, for as long as the page lives.
const shown = reactive(new Set<string>())

export function useOutsideMedia() {
  return {
    needsConsent: (messageID: string, url: string) =>
      !!url && !shown.has(messageID) && !isOwnMedia(url, currentBases()),
    allow: (messageID: string) => {
      shown.add(messageID)
    },
  }
}
