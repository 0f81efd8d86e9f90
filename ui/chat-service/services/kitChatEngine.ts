// The engine itself, for the few callers that wait for readiness or list groups directly.
import { session } from '../engine/chatEngine'
import type { ChatResult, GroupProfile } from '../types'
import { KitGroupService } from './kitGroupService'

export const KitChatEngine = {
  isReady(): boolean {
    return session.isReady
  },
  get userID(): string {
    return session.userID
  },
  chat: {
    isReady(): boolean {
      return session.isReady
    },
    getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
      return KitGroupService.getGroupList()
    },
  },
  getGroupList(): Promise<ChatResult<{ groupList: GroupProfile[] }>> {
    return KitGroupService.getGroupList()
  },
}

export const KitCore = KitChatEngine
