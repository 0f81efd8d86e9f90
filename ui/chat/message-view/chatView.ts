// State shared by the parts of one open message view (list, menus, composer, overlays).
import { inject, provide, ref, shallowRef, type InjectionKey, type Ref, type ShallowRef } from 'vue'
import type { Message, MessageModel } from '@/chat-service'

export interface ComposerHandle {
  insertEmoji(code: string): void
  reEdit(text: string): void
  focus(): void
}

export interface ChatView {
  multiSelect: Ref<boolean>
  selected: Ref<string[]>
  composer: ShallowRef<ComposerHandle | null>
  highlighted: ShallowRef<Readonly<Record<string, true>>>
  previewImage: ShallowRef<Message | null>
  mergedMessage: ShallowRef<Message | null>
  readPanelMessage: ShallowRef<Message | null>
  forwarding: ShallowRef<{ messageIDs: string[]; merged: boolean } | null>
  voiceText: ShallowRef<Readonly<Record<string, { visible: boolean; text?: string; error?: string }>>>
  highlight(messageID: string): void
  scrollToMessage: ShallowRef<((messageID: string) => boolean) | null>
  menuDisabled: Ref<boolean>
  playedVoices: Ref<Record<string, boolean>>
  messageModel(id: string): MessageModel | undefined
}

const KEY: InjectionKey<ChatView> = Symbol('chat-view')

export function provideChatView(lookup: (id: string) => MessageModel | undefined): ChatView {
  // Replaced whole on every change and read by every drawn row: a shallow ref is one dependency
  // for all rows, where a reactive object would track each row's message ID as a key of its own.
  const highlighted = shallowRef<Readonly<Record<string, true>>>({})
  const view: ChatView = {
    multiSelect: ref(false),
    selected: ref([]),
    composer: shallowRef(null),
    highlighted,
    previewImage: shallowRef(null),
    mergedMessage: shallowRef(null),
    readPanelMessage: shallowRef(null),
    forwarding: shallowRef(null),
    voiceText: shallowRef({}),
    highlight(messageID) {
      highlighted.value = { ...highlighted.value, [messageID]: true }
      window.setTimeout(() => {
        const next = { ...highlighted.value }
        delete next[messageID]
        highlighted.value = next
      }, 3000)
    },
    scrollToMessage: shallowRef(null),
    menuDisabled: ref(false),
    playedVoices: ref({}),
    messageModel: lookup,
  }
  provide(KEY, view)
  return view
}

export function useChatView(): ChatView {
  const view = inject(KEY)
  if (!view) throw new Error('useChatView() outside the message view')
  return view
}
