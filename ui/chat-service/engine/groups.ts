// The user's groups: the group list, the open group's profile, and the group system notices,
// which also mark a group conversation with why the user is no longer in it.
import { TYPES } from '../constants'
import { groupConversationID } from '../ids'
import { store } from '../store'
import type { GroupProfile, GroupSystemNoticePayload, Message } from '../types'
import { STILL_IN_CONVERSATION, type ConversationList } from './conversationList'
import type { ServiceCall } from './session'
import type { Timeline } from './timeline'

/** Notices that take the user out of a group; the conversation keeps the reason. */
const LEFT_GROUP: readonly number[] = [TYPES.GRP_SYS_KICKED_OUT, TYPES.GRP_SYS_GROUP_DISMISSED, TYPES.GRP_SYS_QUIT]
/** Notices that make the user a member (again). */
const IN_GROUP: readonly number[] = [TYPES.GRP_SYS_JOIN_GROUP_ACCEPT, TYPES.GRP_SYS_GROUP_CREATED, TYPES.GRP_SYS_INVITED]

export class Groups {
  constructor(
    private readonly call: ServiceCall,
    private readonly conversations: ConversationList,
    private readonly timeline: Timeline,
  ) {}

  async refresh(): Promise<GroupProfile[]> {
    const d = await this.call<{ groupList: GroupProfile[] }>('group.list')
    store.update('group', 'groupList', d.groupList)
    return d.groupList
  }

  /** A group changed: the list, the open group and its conversation are fetched again. */
  async changed(groupID: string): Promise<void> {
    await this.refresh().catch(() => undefined)
    if (groupID && store.getData('group', 'currentGroupID') === groupID) {
      await this.call<{ group: GroupProfile }>('group.get', { groupID })
        .then((d) => store.update('group', 'currentGroup', d.group))
        .catch(() => store.update('group', 'currentGroup', null))
    }
    const convID = groupConversationID(groupID)
    const conv = this.conversations.get(convID)
    if (conv) {
      await this.conversations
        .fetch(convID)
        .then((c) => this.conversations.upsert({ ...c, operationType: conv.operationType }))
        .catch(() => undefined)
    }
  }

  receiveNotice(raw: Message): void {
    if (!raw) return
    const model = this.timeline.toModel(raw)
    store.update('group', 'groupSystemNoticeList', [...store.getData('group', 'groupSystemNoticeList'), model])
    const notice = model.payload as Partial<GroupSystemNoticePayload>
    const groupID = notice.groupProfile?.groupID ?? ''
    const op = Number(notice.operationType ?? 0)
    if (groupID && LEFT_GROUP.includes(op)) this.conversations.setOperationType(groupConversationID(groupID), op)
    else if (groupID && IN_GROUP.includes(op)) {
      this.conversations.setOperationType(groupConversationID(groupID), STILL_IN_CONVERSATION)
    }
    void this.changed(groupID)
  }
}
