// The engine's stores: named maps of keys that screens watch. A watcher runs at once with the
// current value and again on every update of its key, synchronously and in registration order.
import type { ConversationModel, MessageModel } from './models'
import type {
  ApplicationFlags,
  Conversation,
  Friend,
  FriendApplication,
  GroupApplication,
  GroupMember,
  GroupProfile,
  Message,
  QuoteState,
  TypingState,
  UserProfile,
  UserStatus,
  VoiceToTextEntry,
} from './types'

export interface StoreShapes {
  conversation: {
    conversationList: Conversation[]
    currentConversationID: string
    currentConversation: Conversation | null
    totalUnreadCount: number
  }
  chat: {
    messageList: Message[]
    newMessageList: Message[]
    isCompleted: boolean
    messageSource: Message | undefined
    quoteMessage: QuoteState | Record<string, never>
    typingStatus: boolean
    typingInfo: TypingState | null
    voiceToTextInfo: Record<string, VoiceToTextEntry[]>
  }
  group: {
    groupList: GroupProfile[]
    currentGroup: GroupProfile | null
    currentGroupID: string
    currentGroupMemberList: GroupMember[]
    currentGroupMemberListCompleted: boolean
    groupSystemNoticeList: Message[]
    groupApplicationList: GroupApplication[]
  }
  friend: {
    friendList: Friend[]
    friendApplicationList: FriendApplication[]
    friendApplicationUnreadCount: number
  }
  user: {
    userProfile: UserProfile | null
    kickedOut: string
    netStateChange: string
    userStatusList: Map<string, UserStatus>
    userBlacklist: UserProfile[]
    displayMessageReadReceipt: boolean
    displayOnlineStatus: boolean
  }
  application: ApplicationFlags
  // The program's own keys; any name may be stored.
  custom: Record<string, unknown>
  search: Record<string, unknown>
}

export type StoreName = keyof StoreShapes
export type StoreHandler<V = unknown> = (value: V) => void
export type StoreHandlers<S extends StoreName> = {
  [K in keyof StoreShapes[S]]?: StoreHandler<StoreShapes[S][K]>
}

export function initialState(): StoreShapes {
  return {
    conversation: {
      conversationList: [],
      currentConversationID: '',
      currentConversation: null,
      totalUnreadCount: 0,
    },
    chat: {
      messageList: [],
      newMessageList: [],
      isCompleted: false,
      messageSource: undefined,
      quoteMessage: {},
      typingStatus: false,
      typingInfo: null,
      voiceToTextInfo: {},
    },
    group: {
      groupList: [],
      currentGroup: null,
      currentGroupID: '',
      currentGroupMemberList: [],
      currentGroupMemberListCompleted: false,
      groupSystemNoticeList: [],
      groupApplicationList: [],
    },
    friend: { friendList: [], friendApplicationList: [], friendApplicationUnreadCount: 0 },
    user: {
      userProfile: null,
      kickedOut: '',
      netStateChange: '',
      userStatusList: new Map(),
      userBlacklist: [],
      displayMessageReadReceipt: true,
      displayOnlineStatus: false,
    },
    application: {
      enabledMessageReadReceipt: true,
      enabledEmojiPlugin: true,
      enabledVoiceToText: false,
      enabledOnlineStatus: true,
      enabledCloudSearch: true,
      revokeTimeLimit: 120,
      maxTextBytes: 12 * 1024,
      maxUploadBytes: 100 * 1024 * 1024,
      mediaBaseURL: '',
    },
    custom: {},
    search: {},
  }
}

/** Lookup hooks through which the store reaches the engine's models. */
export interface ModelLookup<M, C> {
  message(id: string): M | undefined
  conversation(id: string): C | undefined
}

// One failing screen must not keep the others from seeing a change.
function notify(slot: string, handler: StoreHandler, value: unknown): void {
  try {
    handler(value)
  } catch (err) {
    console.error(`[chat-service] watcher of ${slot} failed:`, err)
  }
}

export class ChatStore<M = unknown, C = unknown> {
  private state: StoreShapes = initialState()
  private readonly handlers = new Map<string, Set<StoreHandler>>()
  private lookup: ModelLookup<M, C> | null = null

  attachModels(lookup: ModelLookup<M, C>): void {
    this.lookup = lookup
  }

  watch<S extends StoreName>(store: S, handlers: StoreHandlers<S>): void {
    for (const [key, handler] of Object.entries(handlers) as Array<[string, StoreHandler]>) {
      if (typeof handler !== 'function') continue
      const slot = `${store}.${key}`
      let set = this.handlers.get(slot)
      if (!set) this.handlers.set(slot, (set = new Set()))
      set.add(handler)
      notify(slot, handler, (this.state[store] as Record<string, unknown>)[key])
    }
  }

  unwatch<S extends StoreName>(store: S, handlers: StoreHandlers<S>): void {
    for (const [key, handler] of Object.entries(handlers) as Array<[string, StoreHandler]>) {
      this.handlers.get(`${store}.${key}`)?.delete(handler)
    }
  }

  update<S extends StoreName, K extends keyof StoreShapes[S] & string>(
    store: S,
    key: K,
    value: StoreShapes[S][K],
  ): void {
    ;(this.state[store] as Record<string, unknown>)[key] = value
    const set = this.handlers.get(`${store}.${key}`)
    if (!set) return
    // A handler may unwatch itself or others while we iterate.
    for (const handler of [...set]) notify(`${store}.${key}`, handler, value)
  }

  getData<S extends StoreName, K extends keyof StoreShapes[S] & string>(
    store: S,
    key: K,
  ): StoreShapes[S][K] {
    return (this.state[store] as Record<string, unknown>)[key] as StoreShapes[S][K]
  }

  getMessageModel(messageID: string): M | undefined {
    return this.lookup?.message(messageID)
  }

  getConversationModel(conversationID: string): C | undefined {
    return this.lookup?.conversation(conversationID)
  }

  /** Back to the signed-out state; watchers stay and see the reset values. */
  reset(keep: StoreName[] = ['custom', 'search']): void {
    const fresh = initialState()
    for (const store of Object.keys(fresh) as StoreName[]) {
      if (keep.includes(store)) continue
      for (const [key, value] of Object.entries(fresh[store])) {
        this.update(store, key as never, value as never)
      }
    }
  }
}

/** The engine's one store; screens reach it through `KitStore`. */
export const store = new ChatStore<MessageModel, ConversationModel>()
