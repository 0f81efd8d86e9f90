// The chat views the main frame places in the "message" tab.
import './chat.css'
export { default as ConversationPane } from './ConversationPane.vue'
export { default as ChatPane } from './ChatPane.vue'
export { downloadChatFile, isDesktopHost, DownloadCancelledError } from './download'
