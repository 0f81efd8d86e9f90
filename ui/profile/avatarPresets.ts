// The six preset avatars shipped with the interface. The chat views show only web addresses, and
// other clients (desktop or browser) must see the same picture, so a preset is stored as its
// address on the main service line, which serves the interface's files.
import { settings } from '@/settings'

export const PRESET_AVATARS: readonly string[] = Object.freeze(
  [1, 2, 3, 4, 5, 6].map((n) => `${settings.apiMainUrl}/avatars/avatar_${n}.svg`),
)

/** Largest picture accepted as an own avatar. */
export const MAX_AVATAR_BYTES = 5 * 1024 * 1024

export function isPresetAvatar(url: string | undefined): boolean {
  return Boolean(url) && PRESET_AVATARS.includes(String(url))
}
