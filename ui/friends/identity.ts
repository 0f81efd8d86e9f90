// What the friend flows need to know about the account's chat identities. The identity module
// supplies the switching itself through the frame's hooks; the rules on record fields live here.
import { identityHooks } from '@/app/identityHooks'
import { getLoginInfo } from '@/session'

const SHADOW_PREFIX = 'vs_'

export const isShadowUserId = (userId: string | undefined | null): boolean =>
  typeof userId === 'string' && userId.startsWith(SHADOW_PREFIX)

export const isSingleImIdentity = (): boolean => identityHooks().isSingleImIdentity()

/** The group whose members the user is dealing with, as the record remembers it. */
export function getVipContextGroupId(): string {
  const info = getLoginInfo()
  if (!info) return ''
  for (const id of [info.groupFriendContextGroupId, info.activeVipGroupId, info.vipContextGroupId, info.activeGroupId]) {
    const trimmed = typeof id === 'string' ? id.trim() : ''
    if (trimmed) return trimmed
  }
  return ''
}

/** A user ID as a person may read it: a shadow ID shows the real user behind it when known. */
export function displayUserId(userId: string | undefined): string {
  if (!userId) return ''
  if (!isShadowUserId(userId)) return userId
  return identityHooks().lookupRealUserId(userId) || userId.slice(SHADOW_PREFIX.length)
}

export async function ensureRealIdentity(): Promise<void> {
  await identityHooks().ensureRealIdentity()
}
