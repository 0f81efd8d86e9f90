// Friends through the contacts tab: two users on two pages against a real morvalen-server.
import { expect, test, type Page } from '@playwright/test'
import { startServer, type RunningServer } from './support/server'
import {
  FixtureClient,
  befriend,
  createUser,
  independentMessageCipher,
  memberPost,
  openConversation,
  messageRow,
  openUserPage,
  requireBuilt,
  sendText,
  startChatWith,
  type TestUser,
} from './chat.helpers'
import {
  card,
  openContactsTab,
  openSection,
  searchMorvalenId,
  sectionEntry,
  setSearchable,
  toast,
} from './contacts.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

let server: RunningServer
let alice: TestUser
let bob: TestUser
let carol: TestUser
let dave: TestUser
let a: Page
let b: Page

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000)
  server = await startServer()
  alice = await createUser(server, 'alice')
  bob = await createUser(server, 'bob')
  carol = await createUser(server, 'carol')
  dave = await createUser(server, 'dave')
  a = await openUserPage(browser, server, alice)
  b = await openUserPage(browser, server, bob)
})
test.afterAll(async () => {
  await a?.context().close()
  await b?.context().close()
  await server?.stop()
})

test('a request by morvalen ID, accepted: both are friends and can chat', async () => {
  const bobId = bob.morvalenID
  await openContactsTab(a)
  await expect(a.getByTestId('my-morvalen-id')).toContainText('我的Morvalen号: ')
  await searchMorvalenId(a, bobId)
  const hit = a.getByTestId('contact-search-results').locator(`[data-contact="${bob.userID}"]`)
  await expect(hit).toContainText(bobId)
  await hit.click()
  await card(a).getByPlaceholder('请填写验证信息').fill('我是Alice，通过Morvalen号找到你')
  // bob wrote no signature: the stranger's card has no empty signature line
  await expect(card(a).getByTestId('contact-card-name')).toBeVisible()
  await expect(card(a)).not.toContainText('个性签名')
  await card(a).getByRole('button', { name: '发送申请' }).click()
  await expect(toast(a, '申请已提交，等待对方同意！')).toBeVisible()
  await expect(card(a).getByRole('button', { name: '等待验证' })).toBeDisabled()

  await openContactsTab(b)
  await expect(b.getByTestId('application-unread')).toHaveText('1')
  await openSection(b, '新的联系人')
  await expect(b.getByTestId('application-unread')).toHaveCount(0)
  await sectionEntry(b, '新的联系人', alice.userID).click()
  await expect(card(b)).toContainText('我是Alice，通过Morvalen号找到你')
  await card(b).getByRole('button', { name: '同意' }).click()
  await expect(toast(b, '添加好友成功')).toBeVisible()
  await expect(sectionEntry(b, '我的好友', alice.userID)).toBeVisible()

  await a.getByText('取消', { exact: true }).click()
  await openSection(a, '我的好友')
  await sectionEntry(a, '我的好友', bob.userID).click()
  await expect(card(a).getByTestId('contact-card-morvalen-id')).toHaveText(`Morvalen号: ${bobId}`)
  await card(a).getByRole('button', { name: '发送消息' }).click()
  await expect(a.locator(`[data-testid="chat-pane"][data-conversation-id="C2C${bob.userID}"]`)).toBeVisible()
  await sendText(a, 'hello from the contact card')
  await b.locator('[data-tab="message"]').click()
  await b.locator(`[data-testid="conversation-item"][data-conversation-id="C2C${alice.userID}"]`).click()
  await expect(messageRow(b, 'hello from the contact card')).toBeVisible()
})

test('a refused request leaves no friendship and no application', async ({ browser }) => {
  const carolPage = await openUserPage(browser, server, carol)
  try {
    await openContactsTab(carolPage)
    await searchMorvalenId(carolPage, bob.morvalenID)
    await carolPage.getByTestId('contact-search-results').locator(`[data-contact="${bob.userID}"]`).click()
    await card(carolPage).getByRole('button', { name: '发送申请' }).click()
    await expect(toast(carolPage, '申请已提交，等待对方同意！')).toBeVisible()

    await openContactsTab(b)
    await openSection(b, '新的联系人')
    await sectionEntry(b, '新的联系人', carol.userID).click()
    await card(b).getByRole('button', { name: '拒绝' }).click()
    await expect(toast(b, '拒绝成功')).toBeVisible()
    await expect(sectionEntry(b, '新的联系人', carol.userID)).toHaveCount(0)
    await openSection(b, '我的好友')
    await expect(sectionEntry(b, '我的好友', carol.userID)).toHaveCount(0)

    await carolPage.getByText('取消', { exact: true }).click()
    await openSection(carolPage, '新的联系人')
    await expect(sectionEntry(carolPage, '新的联系人', bob.userID)).toHaveCount(0)
  } finally {
    await carolPage.context().close()
  }
})

test('a user who switched off the morvalen ID search is not found', async () => {
  await setSearchable(server, dave, false)
  await openContactsTab(a)
  await searchMorvalenId(a, dave.morvalenID)
  await expect(a.getByTestId('contact-search-results')).toContainText('无搜索结果')
  await setSearchable(server, dave, true)
  await searchMorvalenId(a, `${dave.morvalenID} `)
  await expect(a.getByTestId('contact-search-results').locator(`[data-contact="${dave.userID}"]`)).toBeVisible()
  await a.getByText('取消', { exact: true }).click()
})

test('a changed morvalen ID is found and the old one is not', async () => {
  const oldId = carol.morvalenID
  const newId = `carol_${Date.now().toString(36)}`
  await memberPost(server, '/v1/member/morvalen_id.change', { user_id: carol.userID, new_morvalen_id: newId }, carol.token)
  carol.morvalenID = newId
  await openContactsTab(a)
  await searchMorvalenId(a, newId)
  await expect(a.getByTestId('contact-search-results').locator(`[data-contact="${carol.userID}"]`)).toContainText(newId)
  await searchMorvalenId(a, oldId)
  await expect(a.getByTestId('contact-search-results')).toContainText('无搜索结果')
  await a.getByText('取消', { exact: true }).click()
})

test('a blacklisted friend cannot send messages', async () => {
  await befriend(server, alice, bob)
  await a.locator('[data-tab="message"]').click()
  await startChatWith(a, bob)
  await sendText(a, 'before the blacklist')
  await b.locator('[data-tab="message"]').click()
  await b.locator(`[data-testid="conversation-item"][data-conversation-id="C2C${alice.userID}"]`).click()
  await expect(messageRow(b, 'before the blacklist')).toBeVisible()

  await openContactsTab(b)
  await openSection(b, '我的好友')
  await sectionEntry(b, '我的好友', alice.userID).click()
  await card(b).getByTestId('contact-card-blacklist').check()
  await expect(sectionEntry(b, '黑名单', alice.userID)).toBeVisible()
  await sectionEntry(b, '黑名单', alice.userID).click()
  await expect(card(b).getByTestId('contact-card-blacklist')).toBeChecked()
  await expect(card(b).getByRole('button')).toHaveCount(0)

  await sendText(a, 'you should not see this')
  await expect(a.getByTestId('message-failed')).toBeVisible()
  await b.locator('[data-tab="message"]').click()
  await expect(messageRow(b, 'before the blacklist')).toBeVisible()
  await expect(messageRow(b, 'you should not see this')).toHaveCount(0)

  await openContactsTab(b)
  await sectionEntry(b, '黑名单', alice.userID).click()
  // Not uncheck(): blocking ended the friendship, so once the block is lifted the card is a stranger's
  // and the switch goes away, which can happen before a checkbox state could be read back.
  await card(b).getByTestId('contact-card-blacklist').click()
  await expect(sectionEntry(b, '黑名单', alice.userID)).toHaveCount(0)
  await expect(card(b).getByRole('button', { name: '发送申请' })).toBeVisible()
})

test('deleting a friend removes the friendship on both sides', async () => {
  await befriend(server, alice, carol)
  await openContactsTab(a)
  await openSection(a, '我的好友')
  await sectionEntry(a, '我的好友', carol.userID).click()
  await card(a).getByRole('button', { name: '删除好友' }).click()
  await a.getByRole('button', { name: '确定' }).click()
  await expect(toast(a, '删除好友成功')).toBeVisible()
  await expect(sectionEntry(a, '我的好友', carol.userID)).toHaveCount(0)
  await expect(card(a)).toHaveCount(0)

  const carolPage = await openUserPage(a.context().browser()!, server, carol)
  try {
    await openContactsTab(carolPage)
    await openSection(carolPage, '我的好友')
    await expect(carolPage.getByTestId('contact-sections')).toBeVisible()
    await expect(sectionEntry(carolPage, '我的好友', alice.userID)).toHaveCount(0)
  } finally {
    await carolPage.context().close()
  }
})

test('the friend picker finds a user by user ID and says when there is none', async () => {
  await a.locator('[data-tab="message"]').click()
  await a.getByTestId('conversation-plus').click()
  await a.getByText('发起单聊').click()
  const dialog = a.getByTestId('select-dialog')
  const lookup = dialog.getByPlaceholder('请输入userID')
  await lookup.fill('no-such-user-here')
  await lookup.press('Enter')
  await expect(dialog.getByRole('alert')).toHaveText('该用户不存在')
  await expect(dialog.locator(`[data-option="${bob.userID}"]`)).toBeVisible()
  await lookup.fill(dave.userID)
  await lookup.press('Enter')
  await dialog.locator(`[data-option="${dave.userID}"]`).click()
  await dialog.getByRole('button', { name: '完成' }).click()
  await expect(a.locator(`[data-testid="chat-pane"][data-conversation-id="C2C${dave.userID}"]`)).toBeVisible()
})

test("a group member's avatar opens their profile, and a request from it goes through the group", async () => {
  const owner = await FixtureClient.connect(server, alice)
  const { group } = await owner.call<{ group: { groupID: string } }>('group.create', {
    name: 'hikers',
    type: 'Work',
    memberList: [{ userID: dave.userID }],
  })
  owner.close()
  const member = await FixtureClient.connect(server, dave)
  await member.send(group.groupID, 'GROUP', 'text', { text: independentMessageCipher().encrypt('anyone for a hike?') })
  member.close()

  await a.locator('[data-tab="message"]').click()
  await openConversation(a, `GROUP${group.groupID}`)
  await messageRow(a, 'anyone for a hike?').locator('[data-action="avatar"]').click()
  await expect(a.getByTestId('contacts-view')).toBeVisible()
  await expect(card(a).getByTestId('contact-card-name')).toHaveText(dave.nick)
  await card(a).getByRole('button', { name: '发送申请' }).click()
  await expect(toast(a, '申请已提交，等待对方同意！')).toBeVisible()
})
