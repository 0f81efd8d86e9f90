// The chat views the main frame places in the "message" tab. The chat pane (message view, editor,
// previewers) is not among them: the frame loads it when a conversation is first opened.
import './shared/chat.css'
export { default as ConversationPane } from './conversation-list/ConversationPane.vue'
export { downloadChatFile, isDesktopHost, DownloadCancelledError } from './shared/download'
// What the message search shows its results with.
export { default as Avatar } from './shared/Avatar'
export { decryptText } from './crypto/textCipher'
export { mergedAbstractLine } from './shared/merged'
export { messageTimeStamp } from './shared/time'
export { fileSizeText, senderName } from './shared/format'
export { useStoreValue } from './shared/useStoreValue'
