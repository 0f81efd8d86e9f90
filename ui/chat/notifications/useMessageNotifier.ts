// Desktop notifications for new messages, except for what the user is looking at already.
import { onScopeDispose } from 'vue'
import { KitConversationService, KitStore, TYPES } from '@/chat-service'
import type { Message } from '@/chat-service'
import { t } from '@/i18n'
import { isTypingMessage } from '../message-view/messageRules'
import { CALL_INVITE, signalingFromCustomData } from '../shared/tips'
import { notificationBody } from './notificationBody'

export function shouldNotify(message: Message, currentConversationID: string, windowFocused: boolean): boolean {
  if (message.isRevoked || message.isDeleted || message.flow === 'out') return false
  if (message.type === TYPES.MSG_GRP_TIP || message.type === TYPES.MSG_GRP_SYS_NOTICE) return false
  if (isTypingMessage(message)) return false
  return !(message.conversationID === currentConversationID && windowFocused)
}

let permission: Promise<boolean> | null = null
function notificationAllowed(): Promise<boolean> {
  if (typeof Notification === 'undefined') return Promise.resolve(false)
  if (Notification.permission === 'granted') return Promise.resolve(true)
  if (Notification.permission === 'denied') return Promise.resolve(false)
  permission ??= Notification.requestPermission().then((p) => {
    permission = null
    return p === 'granted'
  })
  return permission
}

async function notify(message: Message, icon: string) {
  if (!(await notificationAllowed())) return
  const conversations = KitStore.getData('conversation', 'conversationList')
  const conversation = conversations.find((c) => c.conversationID === message.conversationID)
  const body = notificationBody(message, {
    groupName: conversation?.groupProfile?.name,
    displayName: (id) => (id === message.from ? message.nick || id : id),
  })
  const signaling =
    message.type === TYPES.MSG_CUSTOM ? signalingFromCustomData((message.payload as { data: string }).data) : null
  const notification = new Notification(t('KitConversation.notificationTitle'), {
    body,
    icon,
    tag: message.ID,
    requireInteraction: signaling?.actionType === CALL_INVITE,
  })
  notification.onclick = async () => {
    window.focus()
    try {
      await KitConversationService.getConversationProfile(message.conversationID)
      await KitConversationService.switchConversation(message.conversationID)
    } catch (err) {
      console.warn('[chat] open conversation from notification:', err)
    }
    notification.close()
  }
}

/** Watches the new messages of the chat store for as long as the calling component lives. */
export function useMessageNotifier(icon: string): void {
  const handlers = {
    newMessageList: (list: Message[]) => {
      const current = KitStore.getData('conversation', 'currentConversationID')
      const focused = document.hasFocus()
      for (const message of list ?? []) {
        if (shouldNotify(message, current, focused)) void notify(message, icon)
      }
    },
  }
  // The store calls a watcher at once with the current value; those messages are not new.
  let primed = false
  const guarded = {
    newMessageList: (list: Message[]) => {
      if (primed) handlers.newMessageList(list)
      primed = true
    },
  }
  KitStore.watch('chat', guarded)
  onScopeDispose(() => KitStore.unwatch('chat', guarded))
}
