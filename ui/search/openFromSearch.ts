// Leaving the search for the chat: open a conversation, or open it at one message, which the
// message view then scrolls to and highlights.
import { KitConversationService, KitStore, type Message } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'

export const OPEN_FAILED_TOAST_MS = 1000

export async function openConversationFromSearch(conversationID: string): Promise<boolean> {
  try {
    if (KitStore.getData('conversation', 'currentConversationID') !== conversationID) {
      KitStore.update('chat', 'messageSource', undefined)
      await KitConversationService.switchConversation(conversationID)
    }
    return true
  } catch (error) {
    console.error('Opening a conversation from search failed:', error)
    toast.error(t('KitSearch.openFailed'), OPEN_FAILED_TOAST_MS)
    return false
  }
}

export async function jumpToMessage(message: Message): Promise<boolean> {
  try {
    // The source is set first: opening the conversation then loads the history around it, and in
    // the open conversation setting it loads that history at once.
    KitStore.update('chat', 'messageSource', message)
    if (KitStore.getData('conversation', 'currentConversationID') !== message.conversationID) {
      await KitConversationService.switchConversation(message.conversationID)
    }
    return true
  } catch (error) {
    console.error('Opening a message from search failed:', error)
    toast.error(t('KitSearch.openFailed'), OPEN_FAILED_TOAST_MS)
    return false
  }
}
