// Pure rules of the profile screens: what the summary shows, which menu items exist, what a
// profile save sends, how an address is masked.
import type { UserProfile } from '@/chat-service'
import { isEmail } from '@/login/validation'

export { isEmail }

export type DisplayType = 'profile' | 'setting' | 'all'

export interface RealUserProfileCache {
  avatar?: string
  nick?: string
}

export interface Summary {
  avatar: string
  nick: string
  morvalenId: string
}

const isShadowProfile = (profile: Pick<UserProfile, 'userID'> | null | undefined) =>
  Boolean(profile && String(profile.userID ?? '').startsWith('vs_'))

/**
 * The summary: the cached real-user avatar and nickname win; a shadow identity's own profile never
 * stands in for the user's; "—" for a missing morvalen ID.
 */
export function summaryOf(
  cache: RealUserProfileCache,
  profile: Pick<UserProfile, 'userID' | 'nick' | 'avatar'> | null,
  morvalenId: string,
  defaultAvatar: string,
): Summary {
  const shadow = isShadowProfile(profile)
  return {
    avatar: cache.avatar || (shadow ? defaultAvatar : profile?.avatar || defaultAvatar),
    nick: cache.nick || (shadow ? '-' : profile?.nick || '-'),
    morvalenId: morvalenId || '—',
  }
}

export type MenuItemName =
  | 'editProfile'
  | 'changePassword'
  | 'searchableByMorvalenId'
  | 'apiRoute'
  | 'allowType'
  | 'about'
  | 'exit'
  | 'bindEmail'

const FIXED_ITEMS: readonly MenuItemName[] = [
  'editProfile',
  'changePassword',
  'searchableByMorvalenId',
  'apiRoute',
  'allowType',
  'about',
  'exit',
]

/** The menu in its order; "bindEmail" comes last and only while no address is bound. */
export function menuItems(email: string | undefined): MenuItemName[] {
  return email ? [...FIXED_ITEMS] : [...FIXED_ITEMS, 'bindEmail']
}

export type EditableField = 'avatar' | 'nick' | 'selfSignature' | 'gender' | 'birthday'
export type ProfileForm = Partial<Record<EditableField, string | number | null | undefined>>

/** The fields a save sends: empty ones are left out, so an emptied field keeps its stored value. */
export function changedFields(form: ProfileForm): Partial<Pick<UserProfile, EditableField>> {
  const out: Record<string, string | number> = {}
  for (const [name, value] of Object.entries(form)) {
    if (value === null || value === undefined || value === '') continue
    out[name] = value
  }
  return out as Partial<Pick<UserProfile, EditableField>>
}

/** "jo***@x.cn": the first one (short local parts) or three characters of the local part. */
export function maskEmail(email: string): string {
  const at = email.indexOf('@')
  if (at < 0) return email
  const local = email.slice(0, at)
  const domain = email.slice(at + 1)
  if (!local || !domain) return email
  const kept = [...local].length <= 3 ? [...local].slice(0, 1) : [...local].slice(0, 3)
  return `${kept.join('')}***@${domain}`
}

/** YYYYMMDD as a number into "YYYY/MM/DD"; 0 or a malformed number gives the empty text. */
export function formatBirthday(value: number | undefined | null): string {
  const text = String(value ?? '')
  if (!/^\d{8}$/.test(text) || text === '00000000') return ''
  return `${text.slice(0, 4)}/${text.slice(4, 6)}/${text.slice(6, 8)}`
}

/** The date input's "YYYY-MM-DD" and the profile's YYYYMMDD number, both ways. */
export function birthdayToInput(value: number | undefined | null): string {
  const shown = formatBirthday(value)
  return shown ? shown.replaceAll('/', '-') : ''
}

export function birthdayFromInput(text: string): number | undefined {
  return /^\d{4}-\d{2}-\d{2}$/.test(text) ? Number(text.replaceAll('-', '')) : undefined
}
