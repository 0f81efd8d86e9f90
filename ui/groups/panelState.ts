// What the group panel and its tabs share: the open group and its members from the group store,
// the user's role, the open tab and member, and the member selection dialog that several tabs use.
import { computed, ref, shallowRef } from 'vue'
import { useStoreValue } from '@/chat'
import { KitGroupService, TYPES } from '@/chat-service'
import type { GroupMember } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { isMuted, roleIsOwner } from './rules'
import { isVipGroupId, memberFieldFilter } from './vipHooks'

export type PanelTab = 'main' | 'member' | 'profile' | 'notification' | 'admin'

export const panelTab = ref<PanelTab>('main')
export const profileMember = shallowRef<GroupMember | null>(null)

export interface Selection {
  title: string
  multiple: boolean
  options: Array<{ id: string; name: string; avatar?: string }>
  done: (ids: string[]) => Promise<void> | void
}
export const selection = shallowRef<Selection | null>(null)

export const memberName = (m: Pick<GroupMember, 'nameCard' | 'nick' | 'userID'>) => m.nameCard || m.nick || m.userID

export const errorText = (e: unknown) => {
  const m = (e as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : ''
}

/** The open group as the panel's views need it; call inside a component's setup. */
export function useGroupPanel() {
  const group = useStoreValue('group', 'currentGroup')
  const members = useStoreValue('group', 'currentGroupMemberList')
  const completed = useStoreValue('group', 'currentGroupMemberListCompleted')
  const groupId = computed(() => group.value?.groupID ?? '')
  const role = computed(() => group.value?.selfInfo?.role)
  const isOwner = computed(() => roleIsOwner(role.value))
  const vip = computed(() => !!groupId.value && group.value?.type === TYPES.GRP_PUBLIC && isVipGroupId(groupId.value))
  const memberCount = computed(() => group.value?.memberCount || members.value.length)
  const admins = computed(() => members.value.filter((m) => m.role === TYPES.GRP_MBR_ROLE_ADMIN))
  const plainMembers = computed(() => members.value.filter((m) => m.role === TYPES.GRP_MBR_ROLE_MEMBER))
  const muted = computed(() => {
    const now = Date.now() / 1000
    return members.value.filter((m) => isMuted(m, now))
  })

  async function loadMoreMembers() {
    if (!groupId.value || completed.value) return
    try {
      await KitGroupService.getGroupMemberList({ groupID: groupId.value, count: 100, offset: members.value.length, ...memberFieldFilter(vip.value) })
    } catch (e) {
      toast.error(errorText(e) || t('KitGroup.changeFailed'))
    }
  }

  /** Re-reads the group and its first member page after a change of members or roles. */
  async function refresh() {
    if (!groupId.value) return
    await KitGroupService.switchGroup(groupId.value, memberFieldFilter(vip.value).memberCustomFieldFilter).catch(() => undefined)
  }

  return { group, members, completed, groupId, role, isOwner, vip, memberCount, admins, plainMembers, muted, loadMoreMembers, refresh }
}
