import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearToasts, signedInAs, toasts, withTwoIdentities } from '@/test-support/friendFakes'

const users = vi.hoisted(() => ({ getUserProfile: vi.fn() }))
const friendService = vi.hoisted(() => ({ checkFriend: vi.fn() }))
const conversations = vi.hoisted(() => ({ switchConversation: vi.fn() }))

vi.mock('@/chat-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/chat-service')>()),
  KitUserService: users,
  KitFriendService: friendService,
  KitConversationService: conversations,
}))

const { provideIdentityHooks } = await import('@/app/identityHooks')
const { getLoginInfo } = await import('@/session')
const friends = await import('./index')

const switchNavBar = vi.fn()
const ensureRealIdentity = vi.fn()
const resolveRealMemberIdentity = vi.fn()

beforeEach(() => {
  vi.clearAllMocks()
  localStorage.clear()
  clearToasts()
  friends.showContact(null)
  signedInAs('alice')
  ;(window as unknown as { morvalenSwitchNavBar: typeof switchNavBar }).morvalenSwitchNavBar = switchNavBar
  provideIdentityHooks({ ensureRealIdentity, resolveRealMemberIdentity })
  users.getUserProfile.mockImplementation(async ({ userIDList }: { userIDList: string[] }) => ({
    code: 0,
    data: userIDList[0] === 'ghost' ? [] : [{ userID: userIDList[0], nick: `nick-${userIDList[0]}` }],
  }))
  conversations.switchConversation.mockResolvedValue({ code: 0, data: {} })
})
afterEach(() => provideIdentityHooks({}))

describe('opening a real user profile', () => {
  it('shows the profile with its group context and switches to the contacts tab', async () => {
    await friends.showRealUserProfile('bob', '请先添加对方为好友后再私聊', ' g1 ')
    expect(ensureRealIdentity).toHaveBeenCalled()
    expect(friends.currentContact()).toEqual({ userID: 'bob', nick: 'nick-bob', mvGroupFriendContext: 'g1' })
    expect(getLoginInfo()?.groupFriendContextGroupId).toBe('g1')
    expect(toasts()).toEqual(['warning: 请先添加对方为好友后再私聊'])
    expect(switchNavBar).toHaveBeenCalledWith('relation')
  })

  it.each<[string, string, string, boolean]>([
    ['a shadow ID', 'vs_bob', '无权限操作', false],
    ['an empty ID', '', '无权限操作', false],
    ['a user who does not exist', 'ghost', '用户不存在', true],
  ])('fails for %s', async (_name, userId, message, asked) => {
    await expect(friends.showRealUserProfile(userId)).rejects.toThrow(message)
    expect(users.getUserProfile).toHaveBeenCalledTimes(asked ? 1 : 0)
    expect(switchNavBar).not.toHaveBeenCalled()
  })

  it('opens a member of an ordinary group from a message avatar, never for the own message', async () => {
    await friends.openMemberProfile({ conversationID: 'GROUPg2', from: 'carol', flow: 'in' })
    expect(friends.currentContact()).toMatchObject({ userID: 'carol', mvGroupFriendContext: 'g2' })
    expect(getLoginInfo()).toMatchObject({ groupFriendContextGroupId: 'g2', vipContextGroupId: 'g2', activeVipGroupId: 'g2' })
    friends.showContact(null)
    await friends.openMemberProfile({ conversationID: 'GROUPg2', from: 'alice', flow: 'out' })
    await friends.openMemberProfile({ conversationID: 'C2Cbob', from: 'bob', flow: 'in' })
    expect(friends.currentContact()).toBeNull()
  })
})

describe('the check before a private chat', () => {
  it.each<[string, unknown, string | null, string[], boolean]>([
    ['a friend behind a VIP member', { realUserId: 'bob', needAddFriend: false }, 'bob', [], false],
    ['a stranger behind a VIP member', { realUserId: 'bob', needAddFriend: true }, null, ['warning: 请先添加对方为好友后再私聊'], true],
    ['a member who may not be revealed', { realUserId: '', needAddFriend: true }, null, ['warning: 无权限操作'], false],
    ['a hidden member with a reason', { realUserId: '', needAddFriend: true, message: '对方已隐藏' }, null, ['warning: 对方已隐藏'], false],
    ['a group that is not a VIP group', null, 'vs_bob', [], false],
  ])('%s', async (_name, resolved, expected, shown, profileOpened) => {
    withTwoIdentities('alice', { vipContextGroupId: 'vip1' })
    resolveRealMemberIdentity.mockResolvedValue(resolved)
    expect(await friends.resolveC2CChatUserId('vs_bob')).toBe(expected)
    expect(resolveRealMemberIdentity).toHaveBeenCalledWith('vs_bob', 'vip1')
    expect(toasts()).toEqual(shown)
    expect(switchNavBar).toHaveBeenCalledTimes(profileOpened ? 1 : 0)
  })

  it('passes the ID unchanged outside a VIP context and opens the conversations', async () => {
    expect(await friends.resolveC2CChatUserId('bob')).toBe('bob')
    expect(await friends.enterConversationFromContact({ userID: 'bob' })).toBe(true)
    expect(await friends.enterConversationFromContact({ groupID: 'g1', name: 'G' })).toBe(true)
    expect(conversations.switchConversation.mock.calls).toEqual([['C2Cbob'], ['GROUPg1']])
    expect(resolveRealMemberIdentity).not.toHaveBeenCalled()
  })

  it('says when the conversation does not open', async () => {
    conversations.switchConversation.mockRejectedValue(new Error('x'))
    expect(await friends.enterConversationFromContact({ userID: 'bob' })).toBe(false)
    expect(toasts()).toEqual(['error: 进入会话失败'])
  })
})

describe('the friend test of the card', () => {
  it.each<[string, object, string | null, boolean]>([
    ['a group', { groupID: 'g1' }, null, false],
    ['no user', {}, null, false],
    ['a friend list entry', { userID: 'bob', addTime: 1700000000 }, null, true],
    ['friends both ways', { userID: 'bob' }, 'both_way', true],
    ['only one way', { userID: 'bob' }, 'a_with_b', false],
    ['no relation', { userID: 'bob' }, 'none', false],
  ])('%s', async (_name, item, relation, friend) => {
    friendService.checkFriend.mockResolvedValue({ code: 0, data: { successUserIDList: [{ userID: 'bob', relation }] } })
    expect(await friends.isContactFriend(item)).toBe(friend)
    expect(friendService.checkFriend).toHaveBeenCalledTimes(relation ? 1 : 0)
  })
})
