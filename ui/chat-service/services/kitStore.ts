// The stores as the screens see them: watch, read and write keys, and reach the models by ID.
import { timeline } from '../engine/chatEngine'
import type { ConversationModel, MessageModel } from '../models'
import { store, type StoreHandlers, type StoreName, type StoreShapes } from '../store'
import type { Message } from '../types'

export const KitStore = {
  watch<S extends StoreName>(storeName: S, handlers: StoreHandlers<S>): void {
    store.watch(storeName, handlers)
  },
  unwatch<S extends StoreName>(storeName: S, handlers: StoreHandlers<S>): void {
    store.unwatch(storeName, handlers)
  },
  update<S extends StoreName, K extends keyof StoreShapes[S] & string>(
    storeName: S,
    key: K,
    value: StoreShapes[S][K],
  ): void {
    store.update(storeName, key, value)
    // Pointing `messageSource` at a message makes the open list show the history around it.
    if (storeName === 'chat' && key === 'messageSource' && value) {
      const target = value as unknown as Message
      if (target.conversationID === store.getData('conversation', 'currentConversationID')) {
        void timeline.loadAround(target).catch((err) => console.warn('[chat-service] load around:', err))
      }
    }
  },
  getData<S extends StoreName, K extends keyof StoreShapes[S] & string>(storeName: S, key: K): StoreShapes[S][K] {
    return store.getData(storeName, key)
  },
  getMessageModel(messageID: string): MessageModel | undefined {
    return store.getMessageModel(messageID)
  },
  getConversationModel(conversationID: string): ConversationModel | undefined {
    return store.getConversationModel(conversationID)
  },
}
