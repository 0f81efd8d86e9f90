// The six preset avatars shipped with the interface. Their address is relative to the page, so the
// same value shows the same picture in every client of this program (desktop or browser).
export const PRESET_AVATARS: readonly string[] = Object.freeze(
  [1, 2, 3, 4, 5, 6].map((n) => `avatars/avatar_${n}.svg`),
)

/** Largest picture accepted as an own avatar. */
export const MAX_AVATAR_BYTES = 5 * 1024 * 1024

export function isPresetAvatar(url: string | undefined): boolean {
  return Boolean(url) && PRESET_AVATARS.includes(String(url))
}
