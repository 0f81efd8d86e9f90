// The real user's own avatar and nickname. While the shadow identity is signed in, the chat
// service reports the shadow's profile, so screens that show "me" read this cache instead.
import defaultAvatarUrl from '@/app/assets/default-avatar.svg'
import { KitStore, KitUserService, type UserProfile } from '@/chat-service'
import { getLoginInfo } from '@/session'
import { isShadowUserId } from './identityLinks'

export const DEFAULT_AVATAR_URL: string = defaultAvatarUrl
export const REAL_USER_PROFILE_KEY = 'morvalen_real_user_profile'
export const REAL_USER_AVATAR_UPDATED = 'morvalen:real-user-avatar-updated'

export interface RealUserProfileCache {
  avatar?: string
  nick?: string
}

interface StoredCache extends RealUserProfileCache {
  /** Whose profile this is; a cache of another account counts as empty. */
  userId?: string
}

const ownRealUserId = (): string => getLoginInfo()?.realUserId ?? ''

function readStored(): StoredCache {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(REAL_USER_PROFILE_KEY) ?? 'null')
    if (!parsed || typeof parsed !== 'object') return {}
    const { avatar, nick, userId } = parsed as Record<string, unknown>
    return {
      ...(typeof avatar === 'string' ? { avatar } : {}),
      ...(typeof nick === 'string' ? { nick } : {}),
      ...(typeof userId === 'string' ? { userId } : {}),
    }
  } catch {
    return {}
  }
}

/** The cache of the signed-in account (the cache survives sign-out, so another account may follow). */
export function readRealUserProfileCache(): RealUserProfileCache {
  const { userId, ...cache } = readStored()
  const own = ownRealUserId()
  return userId && own && userId !== own ? {} : cache
}

export const getRealUserAvatar = (): string => readRealUserProfileCache().avatar ?? ''
export const getRealUserNick = (): string => readRealUserProfileCache().nick ?? ''

/** The record names the shadow: the profile the chat service reports now is not the user's own. */
function recordNamesShadow(): boolean {
  const info = getLoginInfo()
  return !!info && (info.identityType === 'shadow' || isShadowUserId(info.userID))
}

export function getDisplayAvatar(fallback?: string): string {
  const cached = getRealUserAvatar()
  if (cached) return cached
  if (recordNamesShadow()) return DEFAULT_AVATAR_URL
  return fallback || DEFAULT_AVATAR_URL
}

/** Takes a non-empty avatar and a present nickname of the real user; tells listeners on change. */
export function updateRealUserProfile(profile: Partial<Pick<UserProfile, 'userID' | 'avatar' | 'nick'>> | null | undefined): void {
  if (!profile) return
  const profileId = typeof profile.userID === 'string' ? profile.userID : ''
  if (isShadowUserId(profileId)) return
  const own = ownRealUserId()
  if (own && profileId && own !== profileId) return
  const cache: StoredCache = { ...readRealUserProfileCache() }
  let changed = false
  if (typeof profile.avatar === 'string' && profile.avatar && profile.avatar !== cache.avatar) {
    cache.avatar = profile.avatar
    changed = true
  }
  if (typeof profile.nick === 'string' && profile.nick !== cache.nick) {
    cache.nick = profile.nick
    changed = true
  }
  if (!changed) return
  const owner = own || profileId
  if (owner) cache.userId = owner
  try {
    localStorage.setItem(REAL_USER_PROFILE_KEY, JSON.stringify(cache))
  } catch (error) {
    console.warn('Saving the real-user profile failed:', error)
  }
  window.dispatchEvent(new Event(REAL_USER_AVATAR_UPDATED))
}

export async function refreshRealUserProfile(): Promise<void> {
  if (recordNamesShadow()) return
  try {
    const { data } = await KitUserService.getUserProfile()
    updateRealUserProfile(Array.isArray(data) ? data[0] : data)
  } catch {
    // The cache keeps what it had; the next sign-in tries again.
  }
}

/** Runs before every sign-in as the shadow, while the real profile is still the one reported. */
export async function captureRealUserProfile(): Promise<void> {
  if (recordNamesShadow()) return
  updateRealUserProfile(KitStore.getData('user', 'userProfile'))
  if (!getRealUserAvatar()) await refreshRealUserProfile()
}

let watching = false
const onOwnProfile = (profile: UserProfile | null) => {
  if (profile && !isShadowUserId(profile.userID) && !recordNamesShadow()) updateRealUserProfile(profile)
}

/** Keeps the cache current from the engine's own profile; once per run. */
export function watchOwnProfile(): () => void {
  if (!watching) {
    watching = true
    KitStore.watch('user', { userProfile: onOwnProfile })
  }
  // The watch lasts for the run: a remounted frame must not lose it.
  return () => undefined
}
