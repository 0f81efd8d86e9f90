// Pure rules of the update check: comparing versions, choosing the running platform's entry of the
// update document, repairing its download address and choosing the release notes' language.

/** -1, 0 or 1. Dotted numbers compared part by part; a missing or non-numeric part counts as 0. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const left = String(a).split('.')
  const right = String(b).split('.')
  const length = Math.max(left.length, right.length)
  for (let i = 0; i < length; i++) {
    const x = partValue(left[i])
    const y = partValue(right[i])
    if (x !== y) return x < y ? -1 : 1
  }
  return 0
}

function partValue(part: string | undefined): number {
  if (part === undefined || part.trim() === '') return 0
  const value = Number(part)
  return Number.isFinite(value) ? value : 0
}

export type UpdatePlatform = 'windows' | 'macos' | 'linux' | 'android' | 'ios'

export interface PlatformHints {
  userAgent: string
  platform: string
}

/**
 * The update document's entry to read. Phones first (their user agents also name the desktop
 * systems they resemble), then Windows; a Linux desktop reads the `linux` entry that this build
 * publishes, judged by the navigator's platform before the user agent because web views on Linux
 * may present a Mac user agent to sites; then Mac; anything unrecognised falls back to Windows.
 */
export function detectPlatform(hints: PlatformHints | null = currentHints()): UpdatePlatform {
  if (!hints) return 'windows'
  const ua = hints.userAgent.toLowerCase()
  const platform = hints.platform.toLowerCase()
  if (ua.includes('android')) return 'android'
  if (ua.includes('iphone') || ua.includes('ipad')) return 'ios'
  if (ua.includes('win') || platform.includes('win')) return 'windows'
  if (platform.includes('linux')) return 'linux'
  if (ua.includes('mac') || platform.includes('mac')) return 'macos'
  if (ua.includes('linux') || ua.includes('x11')) return 'linux'
  return 'windows'
}

function currentHints(): PlatformHints | null {
  if (typeof window === 'undefined' || typeof navigator === 'undefined') return null
  return { userAgent: navigator.userAgent ?? '', platform: navigator.platform ?? '' }
}

export interface PlatformEntry {
  version?: string
  url?: string
}

/** The platform's version and address from the document's `download` object. */
export function pickPlatformEntry(download: unknown, platform: UpdatePlatform): PlatformEntry {
  if (!isRecord(download)) return {}
  const entry = download[platform]
  if (!isRecord(entry)) return {}
  const address = platform === 'ios' ? entry.appStoreUrl : entry.url
  return {
    version: typeof entry.version === 'string' && entry.version ? entry.version : undefined,
    url: typeof address === 'string' && address ? address : undefined,
  }
}

/** A scheme-less address gets "https://"; one whose scheme lost its first letter gets the "h" back. */
export function repairUpdateUrl(url: string | undefined): string | undefined {
  if (!url) return url
  if (url.startsWith('http://') || url.startsWith('https://')) return url
  if (url.startsWith('ttps://')) return `h${url}`
  return `https://${url}`
}

/** Chinese notes for a Chinese navigator, English otherwise; `update_notes` when `updateNotes` is absent. */
export function pickNotes(document: Record<string, unknown>, language: string): string {
  const notes = document.updateNotes !== undefined ? document.updateNotes : document.update_notes
  if (!isRecord(notes)) return ''
  const text = language.toLowerCase().startsWith('zh') ? notes.zh : notes.en
  return typeof text === 'string' ? text : ''
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}
