// What a click, a right click, a tick or a failed avatar picture in the message list does.
//
// The rows carry no event listeners of their own: the list listens once and finds the row and the
// part that was hit through `data-action` and `data-message-id`. The browser keeps an element that
// has listeners, and everything its handlers reach (the whole row), through every young-generation
// collection until the next full one. With thousands of rows built while scrolling a long history,
// that alone made most of the garbage outlive its frame and the collections long.
import { t } from '@/i18n'
import type { Message, MessageModel } from '@/chat-service'
import { confirmDialog } from '@/kit/confirm'
import { toast } from '@/kit/toast'
import { avatarFallback } from '../shared/Avatar'
import { decryptText } from '../crypto/textCipher'
import { messageReplyOf } from './messageRules'
import type { ChatView } from './chatView'

export type RowAction = 'avatar' | 're-edit' | 'resend' | 'read-panel' | 'quote' | 'reaction' | 'select'

export interface RowEventContext {
  view: ChatView
  isGroup: () => boolean
  /** The drawn message with this ID. */
  message: (id: string) => Message | undefined
  menu: (event: MouseEvent, message: Message, bubble: HTMLElement) => void
  avatar: (message: Message) => void
  reactionDetail: (message: Message, reactionID: string) => void
}

export function rowEventHandlers(ctx: RowEventContext) {
  const { view } = ctx
  function target(event: Event, selector: string): { el: HTMLElement; message: Message } | null {
    const el = (event.target as Element | null)?.closest?.<HTMLElement>(selector) ?? null
    const id = el?.closest<HTMLElement>('[data-message-id]')?.dataset.messageId
    const message = id ? ctx.message(id) : undefined
    return el && message ? { el, message } : null
  }

  async function resend(message: Message) {
    if (message.hasRiskContent) return
    if (!(await confirmDialog({ message: t('KitChat.resendConfirm') }))) return
    try {
      await (message as MessageModel).resendMessage()
    } catch (err) {
      toast.error((err as { message?: string }).message ?? t('KitChat.sendFailed'))
    }
  }
  function jumpToQuoted(message: Message) {
    const reply = messageReplyOf(message)
    if (reply && !view.scrollToMessage.value?.(reply.messageID)) toast.warning(t('KitChat.quoteNotFound'))
  }

  return {
    onClick(event: MouseEvent) {
      const found = target(event, '[data-action]')
      if (!found) return
      const { el, message } = found
      switch (el.dataset.action as RowAction) {
        case 'avatar':
          if (ctx.isGroup() && message.flow !== 'out') ctx.avatar(message)
          break
        case 're-edit':
          event.preventDefault()
          view.composer.value?.reEdit(decryptText(String((message.payload as { text?: string }).text ?? '')))
          break
        case 'resend':
          void resend(message)
          break
        case 'read-panel':
          if (ctx.isGroup()) view.readPanelMessage.value = message
          break
        case 'quote':
          jumpToQuoted(message)
          break
        case 'reaction':
          ctx.reactionDetail(message, el.dataset.reactionId ?? '')
          break
      }
    },
    onChange(event: Event) {
      const found = target(event, '[data-action="select"]')
      if (!found) return
      const id = found.message.ID
      view.selected.value = view.selected.value.includes(id)
        ? view.selected.value.filter((selected) => selected !== id)
        : [...view.selected.value, id]
    },
    onContextMenu(event: MouseEvent) {
      const found = target(event, '.msg-row__bubble')
      if (!found) return
      event.preventDefault()
      ctx.menu(event, found.message, found.el)
    },
    /** Listens in the capture phase: a picture's `error` does not bubble. */
    onImageError(event: Event) {
      if ((event.target as Element | null)?.classList?.contains('msg-row__avatar')) avatarFallback()(event)
    },
  }
}
