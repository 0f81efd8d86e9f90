// Opening a member's profile in the panel, and the context the member actions work on.
import { KitStore } from '@/chat-service'
import type { GroupMember } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { panelTab, profileMember, type useGroupPanel } from './panelState'
import { canOpenMemberProfile } from './rules'

type Panel = ReturnType<typeof useGroupPanel>

export function openMember(panel: Panel, member: GroupMember): void {
  const group = panel.group.value
  if (!group) return
  if (!canOpenMemberProfile(group, panel.role.value, member, panel.vip.value)) {
    toast.error(t('KitGroup.noPermission'))
    return
  }
  profileMember.value = member
  panelTab.value = 'profile'
}

export function memberActionContext(panel: Panel) {
  return {
    groupId: panel.groupId.value,
    selfId: KitStore.getData('user', 'userProfile')?.userID ?? '',
    ownerView: panel.isOwner.value,
    members: panel.members.value,
    admins: panel.admins.value,
    plainMembers: panel.plainMembers.value,
    muted: panel.muted.value,
    refresh: panel.refresh,
  }
}
