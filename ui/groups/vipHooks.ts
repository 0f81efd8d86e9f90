// What the group screens ask of the identity module about VIP groups (groups whose members act
// under shadow identities).
import { identityHooks } from '@/app/identityHooks'
import { adoptIssuedShadow, enterCreatedVipGroup, VIP_MEMBER_CUSTOM_FIELD_FILTER } from '@/identity'

export { displayNameForOwnedMember, runWithRealIdentity, withoutShadowIds } from '@/identity'

export const isVipGroupId = (groupId: string): boolean => identityHooks().isVipGroupId(groupId)

/** The member custom fields a VIP group's member lists ask for; none for other groups. */
export const memberFieldFilter = (vip: boolean): { memberCustomFieldFilter?: string[] } =>
  vip ? { memberCustomFieldFilter: [...VIP_MEMBER_CUSTOM_FIELD_FILTER] } : {}

/** After the account service created a VIP group: list it as owned, enter its identity, load it. */
export async function enterNewVipGroup(groupId: string, answer?: Record<string, unknown>): Promise<void> {
  adoptIssuedShadow(answer)
  await enterCreatedVipGroup(groupId)
  await identityHooks().reloadMessagesAfterSwitch(`GROUP${groupId}`)
}
