// Turns the answer of a login or registration into the session record.
import { settings } from '@/settings'
import type { LoginInfo, OwnedGroupMember, VipGroupEntry } from './loginInfo'

/** How long a cached user signature is assumed to live when the service does not say: 60 days. */
export const DEFAULT_SIG_EXPIRE_SECONDS = 5_184_000
const DEFAULT_MORVALEN_ID_CHANGES_PER_MONTH = 3

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value))

function numberOr(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === '') return fallback
  const n = Number(value)
  return Number.isFinite(n) ? n : fallback
}

/**
 * The record written after a successful login or registration. `fallbackEmail` is the address the
 * user logged in with, used when the answer carries no `email` of its own.
 */
export function buildLoginInfoFromResponse(response: Record<string, unknown>, fallbackEmail = ''): LoginInfo {
  const userId = asText(response.userid)
  const userSig = asText(response.user_sig)
  const shadowUserId = asText(response.shadow_user_id)
  const shadowUserSig = asText(response.shadow_user_sig)
  const sigExpire = numberOr(response.sig_expire_seconds, 0)
  return {
    chatAppID: settings.chatAppId,
    userID: userId,
    userSig,
    realUserId: userId,
    morvalenId: asText(response.morvalen_id),
    searchableByMorvalenId: response.searchable_by_morvalen_id !== false,
    morvalenIdChangesRemaining: numberOr(response.morvalen_id_changes_remaining, DEFAULT_MORVALEN_ID_CHANGES_PER_MONTH),
    morvalenIdChangesUsed: numberOr(response.morvalen_id_changes_used, 0),
    maxMorvalenIdChangesPerMonth: numberOr(
      response.max_morvalen_id_changes_per_month,
      DEFAULT_MORVALEN_ID_CHANGES_PER_MONTH,
    ),
    realUserSig: userSig,
    identityType: 'real',
    email: asText(response.email) || fallbackEmail || '',
    token: asText(response.token),
    shadowUserId: shadowUserId || undefined,
    shadowUserSig: shadowUserSig || undefined,
    sigExpireSeconds: sigExpire > 0 ? sigExpire : DEFAULT_SIG_EXPIRE_SECONDS,
    vipGroups: Array.isArray(response.vip_groups) ? (response.vip_groups as VipGroupEntry[]) : [],
    ownedGroupMembers: Array.isArray(response.owned_group_members)
      ? (response.owned_group_members as OwnedGroupMember[])
      : [],
    friendCustomKey: asText(response.friend_custom_key) || 'VShadow',
    singleImIdentity: response.single_im_identity !== false && !shadowUserId,
  }
}
