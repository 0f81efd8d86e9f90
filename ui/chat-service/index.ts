// The interface's chat engine: the only module that knows the chat service's wire protocol.
export {
  KitLogin,
  KitStore,
  KitConversationService,
  KitChatService,
  KitGroupService,
  KitFriendService,
  KitUserService,
  KitSearchService,
  KitChatEngine,
  KitCore,
} from './services'
export type {
  LoginOptions,
  SendOptions,
  SendExtras,
  ForwardOptions,
  CreateGroupOptions,
} from './services'
export { configureChatService, chatServiceUrl, chatConfig } from './config'
export type { ChatServiceConfig, WebSocketFactory } from './config'
export * from './constants'
export type * from './types'
export { MessageModel, ConversationModel } from './models'
export type { MessageContent, SignalingInfo } from './models'
export type { StoreName, StoreShapes, StoreHandlers } from './store'
export { ChatServiceError } from './errors'
