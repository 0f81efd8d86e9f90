import { beforeEach, describe, expect, it, vi } from 'vitest'
import { clearToasts, signedInAs, toasts, withTwoIdentities } from '@/test-support/friendFakes'

const api = vi.hoisted(() => ({
  searchUserByMorvalenId: vi.fn(),
  requestFriendViaBackend: vi.fn(),
  checkFriendFromGroup: vi.fn(),
  requestFriendFromGroup: vi.fn(),
  notifyFriendAccepted: vi.fn(),
  rejectFriendViaBackend: vi.fn(),
}))
const friendService = vi.hoisted(() => ({
  addFriend: vi.fn(),
  acceptFriendApplication: vi.fn(),
  refuseFriendApplication: vi.fn(),
}))
const searchService = vi.hoisted(() => ({ searchUser: vi.fn() }))

vi.mock('@/api/memberApi', () => api)
vi.mock('@/chat-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/chat-service')>()),
  KitFriendService: friendService,
  KitSearchService: searchService,
}))

const { ChatServiceError, KitStore } = await import('@/chat-service')
const { clearLoginInfo } = await import('@/session')
const { acceptFriendRequest, refuseFriendRequest, requestFriend, searchContact, showContact, currentContact } =
  await import('./index')

beforeEach(() => {
  vi.clearAllMocks()
  localStorage.clear()
  clearToasts()
  showContact(null)
  signedInAs('alice')
  api.requestFriendViaBackend.mockResolvedValue({ success: true, data: { target_user_id: ' bob ' } })
  api.checkFriendFromGroup.mockResolvedValue({ success: true, allowed: true })
  api.requestFriendFromGroup.mockResolvedValue({ success: true, data: { target_user_id: 'bob' } })
  api.notifyFriendAccepted.mockResolvedValue({ success: true })
  api.rejectFriendViaBackend.mockResolvedValue({ success: true })
  friendService.addFriend.mockResolvedValue({ code: 0, data: { userID: 'bob', code: 30539, message: '' } })
  friendService.acceptFriendApplication.mockResolvedValue({ code: 0, data: { userID: 'bob' } })
  friendService.refuseFriendApplication.mockResolvedValue({ code: 0, data: { userID: 'bob' } })
})

describe('the add-friend flow', () => {
  it('asks by morvalen ID, sends the named target the application and marks the card pending', async () => {
    showContact({ userID: 'bob', nick: 'Bob', mvMorvalenId: 'bob_mv' })
    await requestFriend({ to: 'bob', mvMorvalenId: ' bob_mv ', wording: ' hi ', remark: ' B ' })
    expect(api.requestFriendViaBackend).toHaveBeenCalledWith({ user_id: 'alice', target_morvalen_id: 'bob_mv', wording: 'hi' })
    expect(friendService.addFriend).toHaveBeenCalledWith({
      to: 'bob',
      source: 'AddSource_Morvalen',
      wording: 'hi',
      remark: 'B',
      type: 'both',
    })
    expect(toasts()).toEqual(['success: 申请已提交，等待对方同意！'])
    expect(currentContact()?.hasPending).toBe(true)
    expect(api.notifyFriendAccepted).not.toHaveBeenCalled()
  })

  it('tells the account service about an immediate friendship', async () => {
    friendService.addFriend.mockResolvedValue({ code: 0, data: { userID: 'bob', code: 0, message: '' } })
    await requestFriend({ to: 'bob', mvMorvalenId: 'bob_mv' })
    expect(api.notifyFriendAccepted).toHaveBeenCalledWith({ user_id: 'alice', to_user_id: 'bob' })
    expect(toasts()).toEqual(['success: 已添加对方为好友'])
  })

  it('goes through the group, with the group wording, when the target shares one', async () => {
    showContact({ userID: 'bob' })
    await requestFriend({ userID: 'bob', groupID: 'g1', remark: '' })
    expect(api.checkFriendFromGroup).toHaveBeenCalledWith({ user_id: 'alice', group_id: 'g1', target_user_id: 'bob' })
    expect(api.requestFriendFromGroup).toHaveBeenCalledWith({
      user_id: 'alice',
      group_id: 'g1',
      target_user_id: 'bob',
      wording: '我是群聊成员',
    })
    expect(friendService.addFriend).toHaveBeenCalledWith(expect.objectContaining({ to: 'bob', wording: '我是群聊成员' }))
    expect(api.requestFriendViaBackend).not.toHaveBeenCalled()
    expect(currentContact()?.hasPending).toBeUndefined()
  })

  it('takes the remembered group for a member, but asks a user found by morvalen ID by that ID', async () => {
    signedInAs('alice', { groupFriendContextGroupId: 'g7' })
    await requestFriend({ to: 'bob' })
    expect(api.checkFriendFromGroup).toHaveBeenCalledWith(expect.objectContaining({ group_id: 'g7' }))
    vi.clearAllMocks()
    await requestFriend({ to: 'bob', mvMorvalenId: 'bob_mv' })
    expect(api.checkFriendFromGroup).not.toHaveBeenCalled()
    expect(api.requestFriendViaBackend).toHaveBeenCalled()
  })

  it.each<[string, () => void, { to?: string; mvMorvalenId?: string; groupID?: string }, string]>([
    ['group refusal without a message', () => api.checkFriendFromGroup.mockResolvedValue({ success: true, allowed: false }), { to: 'bob', groupID: 'g1' }, '无权在该群内添加好友'],
    ['group refusal with a message', () => api.checkFriendFromGroup.mockResolvedValue({ success: true, allowed: false, message: '不在同一群' }), { to: 'bob', groupID: 'g1' }, '不在同一群'],
    ['authorised without a target', () => api.requestFriendViaBackend.mockResolvedValue({ success: true, data: {} }), { mvMorvalenId: 'bob_mv' }, '授权失败：缺少对方用户'],
    ['no target at all', () => undefined, {}, 'Morvalen号无效'],
    ['member API failure', () => api.requestFriendViaBackend.mockRejectedValue(new Error('对方不允许通过Morvalen号添加')), { mvMorvalenId: 'bob_mv' }, '对方不允许通过Morvalen号添加'],
    ['failure without a message', () => api.requestFriendViaBackend.mockRejectedValue({}), { mvMorvalenId: 'bob_mv' }, '申请发送失败'],
    ['the peer refuses everyone', () => friendService.addFriend.mockRejectedValue(new ChatServiceError(30516, 'deny any')), { mvMorvalenId: 'bob_mv' }, '对方拒绝添加好友'],
    ['not authorised on the chat service', () => friendService.addFriend.mockRejectedValue(new ChatServiceError(38005, 'x')), { mvMorvalenId: 'bob_mv' }, '请通过Morvalen号搜索添加好友'],
    ['already friends under another code', () => friendService.addFriend.mockRejectedValue(new ChatServiceError(30010, 'Friend_Exist')), { mvMorvalenId: 'bob_mv' }, '你们已经是好友'],
  ])('fails with a clear text: %s', async (_name, arrange, request, text) => {
    arrange()
    await requestFriend(request)
    expect(toasts()).toEqual([`error: ${text}`])
  })

  it('shows "你们已经是好友" as a success for 30015', async () => {
    friendService.addFriend.mockResolvedValue({ code: 0, data: { code: 30015, message: '' } })
    await requestFriend({ mvMorvalenId: 'bob_mv' })
    expect(toasts()).toEqual(['success: 你们已经是好友'])
  })

  it('refuses accounts with two identities and signed-out users before any request', async () => {
    withTwoIdentities('alice')
    await requestFriend({ to: 'bob', mvMorvalenId: 'bob_mv' })
    clearLoginInfo()
    await requestFriend({ to: 'bob', mvMorvalenId: 'bob_mv' })
    expect(toasts()).toEqual(['error: 请通过Morvalen号添加好友', 'error: 请先登录'])
    expect(api.requestFriendViaBackend).not.toHaveBeenCalled()
    expect(friendService.addFriend).not.toHaveBeenCalled()
  })
})

describe('answering applications', () => {
  it.each<[string, () => void, boolean]>([
    ['single identity', () => signedInAs('alice'), true],
    ['two identities', () => withTwoIdentities('alice'), false],
  ])('accepting and refusing, %s', async (_name, arrange, reported) => {
    arrange()
    expect(await acceptFriendRequest('bob')).toBe(true)
    expect(friendService.acceptFriendApplication).toHaveBeenCalledWith({ userID: 'bob', type: 'agree_and_add' })
    expect(await refuseFriendRequest('carol')).toBe(true)
    expect(toasts()).toEqual(['success: 添加好友成功', 'success: 拒绝成功'])
    if (reported) {
      expect(api.notifyFriendAccepted).toHaveBeenCalledWith({ user_id: 'alice', to_user_id: 'bob' })
      expect(api.rejectFriendViaBackend).toHaveBeenCalledWith({ user_id: 'alice', from_user_id: 'carol' })
    } else {
      expect(api.notifyFriendAccepted).not.toHaveBeenCalled()
      expect(api.rejectFriendViaBackend).not.toHaveBeenCalled()
    }
  })

  it('keeps the chat service result when the account service notice fails, and says when answering fails', async () => {
    api.notifyFriendAccepted.mockRejectedValue(new Error('down'))
    expect(await acceptFriendRequest('bob')).toBe(true)
    friendService.acceptFriendApplication.mockRejectedValue(new ChatServiceError(30001, 'x'))
    friendService.refuseFriendApplication.mockRejectedValue(new ChatServiceError(30001, 'x'))
    expect(await acceptFriendRequest('bob')).toBe(false)
    expect(await refuseFriendRequest('bob')).toBe(false)
    expect(toasts()).toEqual(['success: 添加好友成功', 'error: 同意好友申请失败', 'error: 拒绝好友申请失败'])
  })
})

describe('the add-friend search', () => {
  it('finds a user by trimmed morvalen ID, with the pending mark', async () => {
    api.searchUserByMorvalenId.mockResolvedValue({
      success: true,
      profile: { morvalen_id: 'bob_mv', user_id: 'bob', nickname: 'Bob', has_pending: true },
    })
    const users = await searchContact(' bob_mv ')
    expect(api.searchUserByMorvalenId).toHaveBeenCalledWith({ user_id: 'alice', morvalen_id: 'bob_mv' })
    expect(users).toEqual([
      { userID: 'bob', nick: 'Bob', mvMorvalenId: 'bob_mv', hasPending: true, profile: { userID: 'bob', nick: 'Bob' } },
    ])
    expect(KitStore.getData('custom', 'currentContactSearchResult')).toMatchObject({ user: { label: '联系人', list: users } })
  })

  it.each<[string, () => void]>([
    ['nobody found', () => api.searchUserByMorvalenId.mockResolvedValue({ success: true, profile: null })],
    ['a failed search', () => api.searchUserByMorvalenId.mockRejectedValue(new Error('down'))],
  ])('gives an empty list: %s', async (_name, arrange) => {
    arrange()
    expect(await searchContact('nobody')).toEqual([])
  })

  it('looks up the typed chat user ID as it stands on an account with two identities', async () => {
    withTwoIdentities('alice')
    searchService.searchUser.mockResolvedValue({ code: 0, data: { user: [{ userID: ' bob', nick: 'Bob' }] } })
    expect(await searchContact(' bob')).toEqual([{ userID: ' bob', nick: 'Bob' }])
    expect(searchService.searchUser).toHaveBeenCalledWith(' bob')
    expect(api.searchUserByMorvalenId).not.toHaveBeenCalled()
  })
})
