// Conversation operations of the screens: the list, opening one, drafts, pin, mute, delete.
import { conversations, session, switchConversation } from '../engine/chatEngine'
import { ConversationModel } from '../models'
import { ok, wrap } from '../result'
import type { ChatResult } from '../types'
import { modelActions } from './modelActions'

export const KitConversationService = {
  /**
   * The conversation list. With `ofSignIn`, the list the sign-in loaded already (or is loading) is
   * enough: right after a sign-in, asking again would fetch the same thousands of entries twice.
   */
  async getConversationList(
    options: { ofSignIn?: boolean } = {},
  ): Promise<ChatResult<{ conversationList: ConversationModel[] }>> {
    return ok({ conversationList: await (options.ofSignIn ? conversations.ofSignIn() : conversations.refresh()) })
  },
  switchConversation(conversationID: string): Promise<ChatResult<{ conversationID: string }>> {
    return wrap(() => switchConversation(String(conversationID ?? '')))
  },
  async getConversationProfile(conversationID: string): Promise<ChatResult<{ conversation: ConversationModel }>> {
    const fetched = await conversations.fetch(conversationID)
    conversations.upsert(fetched)
    return ok({ conversation: conversations.get(conversationID) ?? new ConversationModel(fetched) })
  },
  async setConversationDraft(conversationID: string, draftText: string): Promise<ChatResult<{ conversationID: string }>> {
    await session.call('conversation.setDraft', { conversationID, draftText: String(draftText ?? '') })
    conversations.patch(conversationID, { draftText: String(draftText ?? '') })
    return ok({ conversationID })
  },
  deleteConversation(conversationID: string) {
    return modelActions.deleteConversation(conversationID)
  },
  pinConversation(conversationID: string, isPinned: boolean) {
    return modelActions.pinConversation(conversationID, isPinned)
  },
  muteConversation(conversationID: string, mute: boolean) {
    return modelActions.muteConversation(conversationID, mute)
  },
  /** The engine's mark of why the user left a group (4 removed, 5 dismissed, 8 quit, 0 none). */
  setConversationOperationType(conversationID: string, operationType: number): void {
    conversations.setOperationType(conversationID, operationType)
  },
}
