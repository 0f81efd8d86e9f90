// The cached nickname and avatar of the user's own (real) identity. Screens show these while a
// shadow identity is signed in, so a profile save must keep them current.
import type { RealUserProfileCache } from './profileRules'

export const REAL_USER_PROFILE_KEY = 'morvalen_real_user_profile'
export const REAL_USER_AVATAR_UPDATED = 'morvalen:real-user-avatar-updated'

export function readRealUserProfileCache(): RealUserProfileCache {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(REAL_USER_PROFILE_KEY) ?? 'null')
    if (!parsed || typeof parsed !== 'object') return {}
    const { avatar, nick } = parsed as Record<string, unknown>
    return {
      ...(typeof avatar === 'string' ? { avatar } : {}),
      ...(typeof nick === 'string' ? { nick } : {}),
    }
  } catch {
    return {}
  }
}

/** Takes a non-empty avatar and a present nickname; tells the listeners when anything changed. */
export function updateRealUserProfileCache(next: RealUserProfileCache): void {
  const cache = readRealUserProfileCache()
  let changed = false
  if (next.avatar && next.avatar !== cache.avatar) {
    cache.avatar = next.avatar
    changed = true
  }
  if (next.nick !== undefined && next.nick !== cache.nick) {
    cache.nick = next.nick
    changed = true
  }
  if (!changed) return
  try {
    localStorage.setItem(REAL_USER_PROFILE_KEY, JSON.stringify(cache))
  } catch (error) {
    console.warn('Saving the real-user profile failed:', error)
  }
  window.dispatchEvent(new Event(REAL_USER_AVATAR_UPDATED))
}
