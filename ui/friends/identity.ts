// What the friend flows need of the account's chat identities. Switching goes through the frame's
// identity seam (so tests can stand in for it); the record rules come from the identity module.
import { identityHooks } from '@/app/identityHooks'
import { getVipContextGroupId, isShadowUserId } from '@/identity'

export { getVipContextGroupId, isShadowUserId }

export const isSingleImIdentity = (): boolean => identityHooks().isSingleImIdentity()

const SHADOW_PREFIX = 'vs_'

/** A user ID as a person may read it: a shadow ID shows the real user behind it when known. */
export function displayUserId(userId: string | undefined): string {
  if (!userId) return ''
  if (!isShadowUserId(userId)) return userId
  return identityHooks().lookupRealUserId(userId) || userId.slice(SHADOW_PREFIX.length)
}

export async function ensureRealIdentity(): Promise<void> {
  await identityHooks().ensureRealIdentity()
}
