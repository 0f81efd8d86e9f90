// Groups end to end: three users on three pages and a fourth through the member API, against a
// real morvalen-server, driven by the texts the product shows.
import { expect, test, type Page } from '@playwright/test'
import { startServer, type RunningServer } from './support/server'
import { FixtureClient, befriend, createUser, editor, memberPost, openUserPage, requireBuilt, type TestUser } from './chat.helpers'
import { openGroupCreation, toast } from './contacts.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

let server: RunningServer
let alice: TestUser
let bob: TestUser
let carol: TestUser
let dave: TestUser
let a: Page
let b: Page
let c: Page
let groupId = ''
let groupNo = ''

test.beforeAll(async ({ browser }) => {
  test.setTimeout(180_000)
  // A small monthly quota keeps the limit reachable in a few changes.
  // Ordinary private groups: with VIP groups on, members would take part as their shadow identities
  // (the VIP spec covers those).
  server = await startServer({ extraArgs: ['--group-no-changes-per-month', '2', '--vip-private-groups', 'false'] })
  // One after the other: the service refuses registrations that arrive all at once.
  alice = await createUser(server, 'alice')
  bob = await createUser(server, 'bob')
  carol = await createUser(server, 'carol')
  dave = await createUser(server, 'dave')
  await befriend(server, alice, bob)
  await befriend(server, alice, carol)
  a = await openUserPage(browser, server, alice)
  b = await openUserPage(browser, server, bob)
  c = await openUserPage(browser, server, carol)
})
test.afterAll(async () => {
  for (const page of [a, b, c]) await page?.context().close()
  await server?.stop()
})

const panel = (page: Page) => page.getByTestId('group-panel')
const chatPane = (page: Page, id: string) => page.locator(`[data-testid="chat-pane"][data-conversation-id="GROUP${id}"]`)

/** "+" → "发起群聊" → friends → "添加群聊" with a name and type; answers the new group's ID. */
async function createGroup(page: Page, friends: TestUser[], name: string, type: '私密群' | '讨论组'): Promise<string> {
  const dialog = await openGroupCreation(page, friends)
  await expect(dialog.getByText('添加群聊')).toBeVisible()
  await expect(dialog.getByRole('button', { name: '确认' })).toBeDisabled()
  await dialog.getByPlaceholder('请输入群名称').fill(name)
  await dialog.getByRole('radio', { name: new RegExp(type) }).click()
  await dialog.getByRole('button', { name: '确认' }).click()
  await expect(toast(page, '群组创建成功')).toBeVisible()
  await expect(dialog).toHaveCount(0)
  const pane = page.locator('[data-testid="chat-pane"][data-conversation-id^="GROUP"]')
  await expect(pane.getByTestId('chat-title')).toHaveText(name)
  return String(await pane.getAttribute('data-conversation-id')).slice('GROUP'.length)
}

async function openPanel(page: Page, id: string): Promise<void> {
  const item = page.locator(`[data-testid="conversation-item"][data-conversation-id="GROUP${id}"]`)
  await expect(item).toBeVisible()
  await item.click()
  await chatPane(page, id).getByTitle('更多').click()
  await expect(panel(page).getByRole('heading', { name: '群管理' })).toBeVisible()
}

/** Picks one option of the member selection dialog and confirms. */
async function choose(page: Page, title: string, user: TestUser): Promise<void> {
  const dialog = page.getByTestId('select-dialog')
  await expect(dialog.getByText(title)).toBeVisible()
  await dialog.locator(`[data-option="${user.userID}"]`).click()
  await dialog.getByRole('button', { name: '完成' }).click()
}

test('a private group with two friends: its number is shown, copied and changed until the month is used up', async () => {
  groupId = await createGroup(a, [bob, carol], '周末徒步', '私密群')
  await openPanel(a, groupId)
  await expect(panel(a).getByTestId('group-type')).toHaveText('私密群')
  await expect(panel(a).getByTestId('group-no')).toHaveText(/^\d{5,11}$/)
  groupNo = (await panel(a).getByTestId('group-no').textContent()) ?? ''

  await panel(a).getByRole('button', { name: '复制' }).click()
  await expect(toast(a, '已复制群号')).toBeVisible()
  expect(await a.evaluate(() => navigator.clipboard.readText())).toBe(groupNo)

  for (const wanted of ['5201314', '88886666']) {
    a.once('dialog', (d) => {
      expect(d.message()).toBe('请输入新群号（5-11位纯数字）')
      expect(d.defaultValue()).toBe(groupNo)
      void d.accept(wanted)
    })
    await panel(a).getByRole('button', { name: '修改群号' }).click()
    await expect(panel(a).getByTestId('group-no')).toHaveText(wanted)
    groupNo = wanted
  }
  let asked = false
  a.once('dialog', (d) => {
    asked = true
    void d.dismiss()
  })
  await panel(a).getByRole('button', { name: '修改群号' }).click()
  await expect(toast(a, '本月修改次数已用完（每月最多 2 次）')).toBeVisible()
  expect(asked).toBe(false)
  a.removeAllListeners('dialog')
})

test('a fourth user finds the group by its number and asks to join; the owner agrees from the drawer', async () => {
  const found = await memberPost(server, '/v1/member/group.no.resolve', { user_id: dave.userID, group_no: groupNo }, dave.token)
  expect(found.group_id).toBe(groupId)
  const client = await FixtureClient.connect(server, dave)
  const joined = await client.call<{ status: string }>('group.join', { groupID: groupId, applyMessage: '' })
  client.close()
  expect(joined.status).toBe('WaitAdminApproval')

  const bar = chatPane(a, groupId).getByTestId('join-requests')
  await expect(bar).toContainText('1条入群申请')
  await bar.getByRole('button', { name: '点击处理' }).click()
  const drawer = a.getByTestId('join-drawer')
  await expect(drawer.locator(`[data-applicant="${dave.userID}"]`)).toContainText('申请加入')
  await drawer.getByRole('button', { name: '同意' }).click()
  await expect(drawer).toHaveCount(0)
  await expect(bar).toHaveCount(0)
  await openPanel(a, groupId)
  await expect(panel(a).getByTestId('group-members-entry')).toContainText('4 人')
})

test('rename and announcement reach the members live', async () => {
  await openPanel(a, groupId)
  await panel(a).getByTestId('group-name').click()
  await panel(a).getByTestId('group-name-input').fill('周末徒步队')
  await panel(a).getByTestId('group-name-input').press('Enter')
  await expect(toast(a, '群名称修改成功')).toBeVisible()
  await b.locator(`[data-testid="conversation-item"][data-conversation-id="GROUP${groupId}"]`).click()
  await expect(chatPane(b, groupId).getByTestId('chat-title')).toHaveText('周末徒步队')

  await panel(a).getByTestId('group-notification-entry').click()
  await expect(panel(a).getByRole('heading', { name: '群公告' })).toBeVisible()
  await panel(a).getByRole('button', { name: '编辑' }).click()
  await panel(a).getByTestId('group-notification-input').fill('长'.repeat(151))
  await panel(a).getByRole('button', { name: '发布' }).click()
  await expect(toast(a, '群公告字数超出限制，最大长度为150')).toBeVisible()
  await panel(a).getByTestId('group-notification-input').fill('周六早上八点集合')
  await panel(a).getByTestId('group-notification-input').press('Enter')
  await expect(panel(a).getByText('周六早上八点集合')).toBeVisible()
  await expect(chatPane(b, groupId).getByTestId('group-notice')).toContainText('周六早上八点集合')
})

test('the owner appoints an admin, mutes one member and then everyone', async () => {
  await openPanel(a, groupId)
  await panel(a).getByTestId('group-admin-entry').click()
  await panel(a).getByTestId('admin-add').click()
  await choose(a, '新增管理员', bob)
  await expect(panel(a).locator(`[data-admin="${bob.userID}"]`)).toBeVisible()

  await panel(a).getByTestId('mute-add').click()
  await choose(a, '新增禁言用户', carol)
  await expect(panel(a).locator(`[data-muted="${carol.userID}"]`)).toBeVisible()
  await c.locator(`[data-testid="conversation-item"][data-conversation-id="GROUP${groupId}"]`).click()
  await editor(c).fill('我能说话吗')
  await editor(c).press('Enter')
  await expect(toast(c, '您已被禁止聊天')).toBeVisible()

  await panel(a).getByTestId('mute-all').check()
  await expect(toast(a, '禁言设置成功')).toBeVisible()
  await panel(a).getByTestId('mute-all').uncheck()
  await expect(toast(a, '取消禁言成功')).toBeVisible()
})

test('a plain member may open only the owner and admins, and quits', async () => {
  await openPanel(c, groupId)
  await expect(panel(c).getByRole('button', { name: '退出群组' })).toBeVisible()
  await panel(c).getByTestId('group-members-entry').click()
  await panel(c).locator(`[data-member="${dave.userID}"] button`).first().click()
  await expect(toast(c, '无权限操作')).toBeVisible()
  await panel(c).locator(`[data-member="${alice.userID}"] button`).first().click()
  await expect(panel(c).getByTestId('group-member-profile')).toContainText(alice.nick)
  await expect(panel(c).getByRole('button', { name: '发送消息' })).toBeVisible()
  await panel(c).getByTestId('group-panel-back').click()
  await panel(c).getByTestId('group-panel-back').click()
  await c.locator(`[data-testid="conversation-item"][data-conversation-id="GROUP${groupId}"]`).click()
  await chatPane(c, groupId).getByTitle('更多').click()
  await panel(c).getByRole('button', { name: '退出群组' }).click()
  await expect(panel(c)).toHaveCount(0)
})

test('the owner dismisses the group and every member sees it', async () => {
  await openPanel(a, groupId)
  await expect(panel(a).getByRole('button', { name: '转让群组' })).toHaveCount(0)
  await panel(a).getByRole('button', { name: '解散群聊' }).click()
  await expect(toast(a, '群组解散成功')).toBeVisible()
  await expect(panel(a)).toHaveCount(0)
  await expect(chatPane(b, groupId).getByTestId('not-in-group')).toHaveText('该群聊已被解散')
})

test('a discussion group from the dialog: ownership moves to a member', async () => {
  const workId = await createGroup(a, [bob], '饭搭子', '讨论组')
  expect(workId).toMatch(/^[1-9]\d{6,10}$/)
  await openPanel(a, workId)
  await expect(panel(a).getByTestId('group-type')).toHaveText('讨论组')
  await expect(panel(a).getByTestId('group-admin-entry')).toHaveCount(0)
  await panel(a).getByRole('button', { name: '转让群组' }).click()
  await choose(a, '转让群组', bob)
  await expect(panel(a).getByRole('button', { name: '转让群组' })).toHaveCount(0)
  await expect(panel(a).getByRole('button', { name: '退出群组' })).toBeVisible()
})
