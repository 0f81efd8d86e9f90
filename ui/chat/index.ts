// The chat views the main frame places in the "message" tab.
import './shared/chat.css'
export { default as ConversationPane } from './conversation-list/ConversationPane.vue'
export { default as ChatPane } from './message-view/ChatPane.vue'
export { downloadChatFile, isDesktopHost, DownloadCancelledError } from './shared/download'
