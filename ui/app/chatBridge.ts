// The frame's few touch points with the chat engine, in one place: sign-in and sign-out, the
// forced sign-out, the current conversation and the user's own chat profile.
import { KitLogin, KitStore, type StoreHandlers } from '@/chat-service'
import type { UserProfile } from '@/chat-service'
import type { ChatLogin, ChatLogout } from '@/session'

/** Tag the engine accepts for its usage statistics. */
const FRAMEWORK_TAG = 'vue3'

export const chatLogin: ChatLogin = (chatAppID, userID, userSig) =>
  KitLogin.login({ chatAppID, userID, userSig, framework: FRAMEWORK_TAG })

export const chatLogout: ChatLogout = () => KitLogin.logout()

function watchKey<S extends 'user' | 'conversation'>(store: S, handlers: StoreHandlers<S>): () => void {
  KitStore.watch(store, handlers)
  return () => KitStore.unwatch(store, handlers)
}

/** Calls `listener` with the reason whenever the service signs this client out. */
export function watchKickedOut(listener: (reason: string) => void): () => void {
  return watchKey('user', { kickedOut: (reason) => listener(reason ?? '') })
}

export function watchCurrentConversation(listener: (conversationId: string) => void): () => void {
  return watchKey('conversation', { currentConversationID: (id) => listener(id ?? '') })
}

export function watchOwnChatProfile(listener: (profile: UserProfile | null) => void): () => void {
  return watchKey('user', { userProfile: (profile) => listener(profile ?? null) })
}
