// Groups whose members act under shadow identities are handled by the identity feature. Whether a
// group is one comes from the frame's identity hooks; entering a freshly created one is registered
// here by that feature, and until then a created group needs no identity switch.
import { identityHooks } from '@/app/identityHooks'

export interface VipGroupHooks {
  isVipGroupId(groupId: string): boolean
  /** Called after the account service created a group it protects with shadow identities. */
  enterCreatedVipGroup(groupId: string): Promise<void>
}

let enterCreated: (groupId: string) => Promise<void> = async () => undefined

export function setEnterCreatedVipGroup(enter: (groupId: string) => Promise<void>): void {
  enterCreated = enter
}

export const vipGroupHooks = (): VipGroupHooks => ({
  isVipGroupId: (groupId) => identityHooks().isVipGroupId(groupId),
  enterCreatedVipGroup: async (groupId) => {
    await enterCreated(groupId)
    await identityHooks().reloadMessagesAfterSwitch(`GROUP${groupId}`)
  },
})
