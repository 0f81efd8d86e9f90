// Group operations of the screens: the group list, profiles, members and their roles, joining,
// leaving, applications, and the group that is open in the group store.
import { groups, session } from '../engine/chatEngine'
import { ok } from '../result'
import { store } from '../store'
import type { ChatResult, CustomField, GroupApplication, GroupMember, GroupProfile, GroupType } from '../types'
import { request } from './request'

/** Members per page, unless the caller asks otherwise. */
const MEMBER_PAGE_SIZE = 100

export interface CreateGroupOptions {
  groupID?: string
  name: string
  type: GroupType
  avatar?: string
  introduction?: string
  notification?: string
  joinOption?: string
  memberList?: Array<{ userID: string }>
  isSupportTopic?: boolean
  groupCustomField?: CustomField[]
}

type MemberPage = { memberList: GroupMember[]; offset: number; isCompleted: boolean }
type AddedMembers = { successUserIDList: string[]; failureUserIDList: string[]; existedUserIDList: string[] }
type JoinResult = { status: 'JoinedSuccess' | 'WaitAdminApproval'; group?: GroupProfile }

/** Runs a change of one group and answers with the group's ID. */
async function changeGroup(op: string, options: { groupID: string }): Promise<ChatResult<{ groupID: string }>> {
  await session.call(op, options)
  return ok({ groupID: options.groupID })
}

export const KitGroupService = {
  async getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
    return ok({ groupList: await groups.refresh() })
  },
  async getGroupProfile(options: {
    groupID: string
    groupCustomFieldFilter?: string[]
  }): Promise<ChatResult<{ group: GroupProfile }>> {
    return request<{ group: GroupProfile }>('group.get', options)
  },
  async updateGroupProfile(options: Partial<GroupProfile> & { groupID: string }): Promise<ChatResult<{ group: GroupProfile }>> {
    const d = await session.call<{ group: GroupProfile }>('group.update', options)
    if (store.getData('group', 'currentGroupID') === options.groupID) store.update('group', 'currentGroup', d.group)
    return ok(d)
  },
  async createGroup(options: CreateGroupOptions): Promise<ChatResult<{ group: GroupProfile }>> {
    const d = await session.call<{ group: GroupProfile }>('group.create', {
      ...options,
      memberList: (options?.memberList ?? []).map((m) => ({ userID: m.userID })),
    })
    void groups.refresh().catch(() => undefined)
    return ok(d)
  },
  async joinGroup(options: { groupID: string; applyMessage?: string }): Promise<ChatResult<JoinResult>> {
    return request<JoinResult>('group.join', options)
  },
  async quitGroup(groupID: string): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.quit', { groupID })
  },
  async dismissGroup(groupID: string): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.dismiss', { groupID })
  },
  async searchGroupByID(groupID: string): Promise<ChatResult<{ group: GroupProfile }>> {
    return request<{ group: GroupProfile }>('group.search', { groupID })
  },
  async getGroupMemberList(options: {
    groupID: string
    count?: number
    offset?: number
    memberCustomFieldFilter?: string[]
  }): Promise<ChatResult<MemberPage>> {
    const d = await session.call<MemberPage>('group.members', { count: MEMBER_PAGE_SIZE, offset: 0, ...options })
    if (store.getData('group', 'currentGroupID') === options.groupID) {
      const known = (options.offset ?? 0) === 0 ? [] : store.getData('group', 'currentGroupMemberList')
      const ids = new Set(known.map((m) => m.userID))
      store.update('group', 'currentGroupMemberList', [...known, ...d.memberList.filter((m) => !ids.has(m.userID))])
      store.update('group', 'currentGroupMemberListCompleted', d.isCompleted)
    }
    return ok(d)
  },
  async getGroupMemberProfile(options: {
    groupID: string
    userIDList: string[]
    memberCustomFieldFilter?: string[]
  }): Promise<ChatResult<{ memberList: GroupMember[] }>> {
    return request<{ memberList: GroupMember[] }>('group.memberProfile', options)
  },
  async addGroupMember(options: { groupID: string; userIDList: string[] }): Promise<ChatResult<AddedMembers>> {
    return request<AddedMembers>('group.addMembers', options)
  },
  async deleteGroupMember(options: {
    groupID: string
    userIDList: string[]
    reason?: string
  }): Promise<ChatResult<{ userIDList: string[] }>> {
    return request<{ userIDList: string[] }>('group.removeMembers', options)
  },
  async setGroupMemberRole(options: { groupID: string; userID: string; role: string }): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.setRole', options)
  },
  /** Mutes a member for `muteTime` seconds; 0 lifts the mute. */
  async setGroupMemberMuteTime(options: {
    groupID: string
    userID: string
    muteTime: number
  }): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.mute', options)
  },
  async setGroupMemberNameCard(options: {
    groupID: string
    userID?: string
    nameCard: string
  }): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.setNameCard', options)
  },
  async setGroupMemberCustomField(options: {
    groupID: string
    userID?: string
    memberCustomField: CustomField[]
  }): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.setMemberCustomField', options)
  },
  async changeGroupOwner(options: { groupID: string; newOwnerID: string }): Promise<ChatResult<{ groupID: string }>> {
    return changeGroup('group.changeOwner', options)
  },
  async getGroupApplicationList(): Promise<ChatResult<{ applicationList: GroupApplication[] }>> {
    const d = await session.call<{ applicationList: GroupApplication[] }>('group.applications')
    store.update('group', 'groupApplicationList', d.applicationList)
    return ok(d)
  },
  async handleGroupApplication(options: {
    handleAction: 'Agree' | 'Reject'
    handleMessage?: string
    application: GroupApplication
  }): Promise<ChatResult<{ group: GroupProfile | null }>> {
    const d = await session.call<{ group: GroupProfile | null }>('group.handleApplication', {
      applicationID: options?.application?.applicationID,
      handleAction: options?.handleAction,
      handleMessage: options?.handleMessage ?? '',
    })
    void KitGroupService.getGroupApplicationList().catch(() => undefined)
    return ok(d)
  },
  /** Makes a group current: loads its profile and first member page into the group store. */
  /** Makes the group current and loads its profile and first member page (with those custom fields). */
  async switchGroup(groupID: string, memberCustomFieldFilter?: string[]): Promise<ChatResult<{ group: GroupProfile | null }>> {
    store.update('group', 'currentGroupID', groupID)
    store.update('group', 'currentGroupMemberList', [])
    store.update('group', 'currentGroupMemberListCompleted', false)
    if (!groupID) {
      store.update('group', 'currentGroup', null)
      return ok({ group: null })
    }
    const { data } = await KitGroupService.getGroupProfile({ groupID })
    if (store.getData('group', 'currentGroupID') !== groupID) return ok({ group: data.group })
    store.update('group', 'currentGroup', data.group)
    await KitGroupService.getGroupMemberList({
      groupID,
      count: MEMBER_PAGE_SIZE,
      offset: 0,
      ...(memberCustomFieldFilter?.length ? { memberCustomFieldFilter } : {}),
    })
    return ok({ group: data.group })
  },
}
