// The signed-in frame and the features placed into it. Loaded by the first page that needs a
// session, so the login page never carries the chat engine, the editor or the features; each
// feature in turn loads its heavier views when they are first shown.
import '@/chat/shared/chat.css'
import '@/search'
import '@/profile'
import '@/contacts'
import '@/groups'
import { installMessageCipherOnWindow } from './messageCipherOnWindow'
import { whenIdle } from './startup'
import { runChatKitStartup } from './startupHooks'

export { default as Home } from './Home.vue'

const CHAT_KIT_IDLE_TIMEOUT_MS = 100

installMessageCipherOnWindow()
whenIdle(() => void runChatKitStartup(), CHAT_KIT_IDLE_TIMEOUT_MS)
