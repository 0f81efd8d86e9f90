// A stand-in for the chat engine at the kit boundary, for the identity tests: it records every
// sign-in and answers the few reads the identity module makes.
import { vi } from 'vitest'

export interface FakeEngine {
  signedIn: string
  logins: Array<{ userID: string; userSig: string }>
  /** Refuses the next sign-ins with these errors, in order. */
  refuse: unknown[]
  currentConversationID: string
  friendList: unknown[]
  groupList: Array<Record<string, unknown>>
  ready: boolean
  /** Member profiles by `${groupID}/${userID}`. */
  members: Record<string, Record<string, unknown>>
  groupProfiles: Record<string, Record<string, unknown>>
  /** User IDs that are friends both ways with whoever is signed in. */
  bothWay: Set<string>
  userProfile: Record<string, unknown> | null
}

function freshEngine(signedIn = ''): FakeEngine {
  return {
    signedIn,
    logins: [],
    refuse: [],
    currentConversationID: '',
    friendList: [],
    groupList: [],
    ready: true,
    members: {},
    groupProfiles: {},
    bothWay: new Set(),
    userProfile: null,
  }
}

export const engine: FakeEngine = freshEngine()

export function resetEngine(signedIn = ''): void {
  Object.assign(engine, freshEngine(signedIn))
}

const ok = <T>(data: T) => ({ code: 0 as const, data })

export const fakes = {
  KitLogin: {
    login: vi.fn(async ({ userID, userSig }: { userID: string; userSig: string }) => {
      engine.logins.push({ userID, userSig })
      const refusal = engine.refuse.shift()
      if (refusal) throw refusal
      engine.signedIn = userID
      engine.currentConversationID = ''
      return ok({ userID })
    }),
    logout: vi.fn(async () => {
      engine.signedIn = ''
      return ok({})
    }),
  },
  KitConversationService: {
    getConversationList: vi.fn(async () => ok({ conversationList: [] })),
    switchConversation: vi.fn(async (id: string) => {
      engine.currentConversationID = id
      return ok({ conversationID: id })
    }),
  },
  KitChatService: { getMessageList: vi.fn(async () => ok({ messageList: [], isCompleted: true })) },
  KitFriendService: {
    getFriendList: vi.fn(async () => ok(engine.friendList)),
    checkFriend: vi.fn(async ({ userIDList }: { userIDList: string[] }) =>
      ok({
        successUserIDList: userIDList.map((userID) => ({ userID, relation: engine.bothWay.has(userID) ? 'both_way' : 'no_relation' })),
        failureUserIDList: [],
      }),
    ),
  },
  KitGroupService: {
    getGroupMemberProfile: vi.fn(async ({ groupID, userIDList }: { groupID: string; userIDList: string[] }) => {
      const member = engine.members[`${groupID}/${userIDList[0]}`]
      if (!member) throw Object.assign(new Error('not a member'), { code: 10007 })
      return ok({ memberList: [{ userID: userIDList[0], ...member }] })
    }),
    getGroupProfile: vi.fn(async ({ groupID }: { groupID: string }) => ok({ group: engine.groupProfiles[groupID] ?? {} })),
  },
  KitUserService: { getUserProfile: vi.fn(async () => ok(engine.userProfile)) },
  KitStore: {
    getData: (store: string, key: string) => {
      if (store === 'conversation' && key === 'currentConversationID') return engine.currentConversationID
      if (store === 'user' && key === 'userProfile') return engine.userProfile
      return undefined
    },
    watch: vi.fn(),
    unwatch: vi.fn(),
  },
  KitChatEngine: {
    get userID() {
      return engine.signedIn
    },
    chat: {
      isReady: () => engine.ready,
      getGroupList: vi.fn(async () => ok({ groupList: engine.groupList })),
    },
  },
}
