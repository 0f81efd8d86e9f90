// The chat views the main frame places in the "message" tab.
import './shared/chat.css'
export { default as ConversationPane } from './conversation-list/ConversationPane.vue'
export { default as ChatPane } from './message-view/ChatPane.vue'
export { downloadChatFile, isDesktopHost, DownloadCancelledError } from './shared/download'
// What the message search shows its results with.
export { default as Avatar } from './shared/Avatar'
export { decryptText } from './crypto/textCipher'
export { mergedAbstractLine } from './shared/merged'
export { messageTimeStamp } from './shared/time'
export { fileSizeText, senderName } from './shared/format'
export { useStoreValue } from './shared/useStoreValue'
