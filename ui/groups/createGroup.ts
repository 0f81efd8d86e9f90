// The two ways a group comes to be: a private group is created by the account service (which may
// protect it with shadow identities), a discussion group directly on the chat service under a
// random numeric ID. The dialog is opened through `openCreateGroup` and answers with the group.
import { ref, shallowRef } from 'vue'
import { API_ENDPOINTS } from '@/api/endpoints'
import { send } from '@/api/request'
import { KitGroupService, KitUserService, TYPES } from '@/chat-service'
import type { GroupProfile, GroupType } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { getRealUserId } from '@/session/loginInfo'
import { creationMemberIds, generateGroupId } from './rules'
import { enterNewVipGroup } from './vipHooks'

const GROUP_TYPE_ICONS: Record<string, string> = {
  [TYPES.GRP_PUBLIC]: 'icons/group-private.svg',
  [TYPES.GRP_WORK]: 'icons/group-work.svg',
}
/** The type's picture as a full address, since it becomes the group's avatar on the service. */
export function typeIcon(type: string): string {
  const path = GROUP_TYPE_ICONS[type]
  return path ? new URL(path, document.baseURI).href : ''
}
export const CREATABLE_TYPES = [
  { type: TYPES.GRP_PUBLIC, label: 'KitGroup.privateLabel', description: 'KitGroup.privateDescription' },
  { type: TYPES.GRP_WORK, label: 'KitGroup.workLabel', description: 'KitGroup.workDescription' },
] as const

export interface GroupForm {
  groupID: string
  name: string
  type: GroupType
  avatar: string
  introduction: string
  notification: string
  memberList: Array<{ userID: string }>
  isSupportTopic: boolean
}

export function newGroupForm(memberList: Array<{ userID: string }>): GroupForm {
  return {
    groupID: '',
    name: '',
    type: TYPES.GRP_PUBLIC,
    avatar: typeIcon(TYPES.GRP_PUBLIC),
    introduction: '',
    notification: '',
    memberList: [...memberList],
    isSupportTopic: false,
  }
}

type CreatedGroup = Pick<GroupProfile, 'groupID'> & Partial<GroupProfile>

const messageOf = (e: unknown) => {
  const m = (e as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : ''
}

async function ownerId(): Promise<string> {
  const real = getRealUserId().trim()
  if (real) return real
  try {
    const { data } = await KitUserService.getUserProfile()
    return Array.isArray(data) ? '' : (data?.userID ?? '').trim()
  } catch {
    return ''
  }
}

/** Creates a private group; answers null (after telling the user why) when it failed. */
export async function createPublicGroup(form: GroupForm): Promise<CreatedGroup | null> {
  let groupId = ''
  try {
    const owner = await ownerId()
    if (!owner) throw new Error(t('KitGroup.noOwnerId'))
    const members = creationMemberIds(
      form.memberList.map((m) => m.userID),
      owner,
    )
    const answer = await send(API_ENDPOINTS.GROUP_CREATE, {
      group_name: form.name,
      group_type: 'Public',
      owner_user_id: owner,
      introduction: form.introduction,
      notification: form.notification,
      face_url: '',
      max_member_count: 500,
      ...(members.length ? { member_user_ids: members } : {}),
    })
    groupId = typeof answer.group_id === 'string' ? answer.group_id : String(answer.group_id ?? '')
    if (groupId) form.groupID = groupId
    if (answer.vip_enabled === true && groupId) await enterNewVipGroup(groupId, answer)
    toast.success((typeof answer.message === 'string' && answer.message) || t('KitGroup.created'))
  } catch (e) {
    toast.error(messageOf(e) || t('KitGroup.createFailed'))
    return null
  }
  try {
    const { data } = await KitGroupService.getGroupProfile({ groupID: groupId })
    return data.group
  } catch {
    return { groupID: groupId }
  }
}

/** Creates a discussion group on the chat service under a freshly drawn ID. */
export async function createWorkGroup(form: GroupForm): Promise<CreatedGroup | null> {
  form.memberList = form.memberList.map((m) => ({ userID: m.userID }))
  form.groupID = generateGroupId(7, 11)
  try {
    const { data } = await KitGroupService.createGroup({ ...form })
    toast.success(t('KitGroup.created'))
    return data.group
  } catch (e) {
    toast.error(messageOf(e) || t('KitGroup.createFailed'))
    return null
  }
}

interface OpenDialog {
  title: string
  memberList: Array<{ userID: string }>
  resolve: (group: CreatedGroup | null) => void
}

export const openDialog = shallowRef<OpenDialog | null>(null)
/** Bumped for each opening so the dialog starts from an empty form. */
export const dialogRound = ref(0)

/** Shows the creation dialog; answers with the created group, or null when it was closed. */
export function openCreateGroup(title: string, memberList: Array<{ userID: string }>): Promise<CreatedGroup | null> {
  openDialog.value?.resolve(null)
  return new Promise((resolve) => {
    dialogRound.value++
    openDialog.value = {
      title,
      memberList,
      resolve: (group) => {
        openDialog.value = null
        resolve(group)
      },
    }
  })
}
