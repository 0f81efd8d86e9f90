// Every user text is looked up here by its namespaced key ("Login.submit", "KitChat.revoked").
// Each namespace lives in its own file under zh/ so features add texts without touching each other.
import { zh } from './zh'

export type LanguagePack = Record<string, string>
export type Language = 'zh' | 'en' | 'zh_tw'

// The product is shipped in Simplified Chinese only; "en" and "zh_tw" fall back to it key by key.
const packs: Record<Language, LanguagePack> = { zh, en: {}, zh_tw: {} }
const language: Language = 'zh'

/**
 * Looks up `key` and fills "{name}" placeholders from `params`. A missing key shows the key itself,
 * which a test or a reviewer spots at once, rather than an empty label.
 */
export function t(key: string, params?: Record<string, string | number>): string {
  const text = packs[language][key] ?? packs.zh[key] ?? key
  if (!params) return text
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in params ? String(params[name]) : whole,
  )
}

export function hasText(key: string): boolean {
  return key in packs.zh
}
