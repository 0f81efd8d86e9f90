// Profile and account settings through the real interface against a real morvalen-server.
import { expect, test, type Browser, type Page } from '@playwright/test'
import { PHONE } from './support/devices'
import { startServer, type RunningServer } from './support/server'
import {
  FixtureClient,
  befriend,
  signIn,
  createUser,
  messageRow,
  openUserPage,
  requireBuilt,
  sendText,
  startChatWith,
  type TestUser,
} from './chat.helpers'
import { expectLoginPage, memberPost, openLogin, registerInUi, storedSession, uniqueAccount } from './login.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

let server: RunningServer
const pages: Page[] = []

test.beforeAll(async () => {
  // fixtures bind addresses just before a dialog asks for its own code to the same address
  server = await startServer({ extraArgs: ['--code-send-interval', '0'] })
})

test.afterAll(async () => {
  for (const page of pages) await page.context().close()
  await server?.stop()
})

async function signedInPage(browser: Browser, user: TestUser): Promise<Page> {
  const page = await openUserPage(browser, server, user)
  pages.push(page)
  return page
}

function settingsMenu(page: Page) {
  return page.getByTestId('settings-menu')
}

async function openMenuItem(page: Page, label: string): Promise<void> {
  if (!(await settingsMenu(page).isVisible())) await page.locator('[data-tab="settings"]').click()
  await settingsMenu(page).getByRole('button', { name: label, exact: true }).click()
}

function toast(page: Page, text: string) {
  return page.locator('.kit-message-toast', { hasText: text })
}

async function sessionToken(page: Page): Promise<string> {
  return String((await storedSession(page))?.token ?? '')
}

async function morvalenInfo(page: Page, user: TestUser): Promise<Record<string, unknown>> {
  const answer = await memberPost(server, '/v1/member/morvalen_id.info', { user_id: user.userID }, await sessionToken(page))
  return answer.data as Record<string, unknown>
}

/** Binds an address the way another client of the account would. */
async function bindAddress(user: TestUser, email: string): Promise<void> {
  const login = await memberPost(server, '/v1/member/password.login', { account: user.account, password: user.password })
  const token = String(login.token)
  const sent = await memberPost(server, '/v1/api/send.sms.code', { email, language: 'zh', purpose: 'bind' }, token)
  await memberPost(
    server,
    '/v1/member/email.bind',
    { user_id: user.userID, email, code: server.latestCode(email), request_id: sent.request_id },
    token,
  )
}

async function passwordLoginWorks(user: TestUser, password: string): Promise<boolean> {
  const response = await fetch(`${server.mainUrl}/v1/member/password.login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account: user.account, password }),
  })
  return ((await response.json()) as { success?: boolean }).success === true
}

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mP8z8DwnwEIGBkZGRgYGAAkGgQBrtrqUAAAAABJRU5ErkJggg==',
  'base64',
)

test('nickname, a preset avatar and an uploaded picture reach a friend', async ({ browser }) => {
  test.setTimeout(120_000)
  const alice = await createUser(server, 'alice')
  const bob = await createUser(server, 'bob')
  await befriend(server, alice, bob)
  const a = await signedInPage(browser, alice)
  const b = await signedInPage(browser, bob)
  await startChatWith(b, alice)
  await sendText(b, 'hello alice')
  await expect(messageRow(b, 'hello alice')).toBeVisible()
  const aliceOnBobsPage = b.locator(`[data-testid="conversation-item"][data-conversation-id="C2C${alice.userID}"]`)

  await openMenuItem(a, '编辑资料')
  const editor = a.getByRole('dialog', { name: '编辑资料' })
  await editor.getByPlaceholder('请输入昵称').fill('爱丽丝 Alice')
  await editor.getByRole('radio', { name: '预设头像 3' }).click()
  await editor.getByRole('button', { name: '保存' }).click()
  await expect(toast(a, '修改个人资料成功')).toBeVisible()
  await expect(editor).toBeHidden()
  await expect(a.getByTestId('profile-nick')).toHaveText('爱丽丝 Alice')
  await expect(a.getByTestId('nav-avatar')).toHaveAttribute('src', `${server.mainUrl}/avatars/avatar_3.svg`)

  await b.reload()
  await expect(aliceOnBobsPage).toContainText('爱丽丝 Alice')
  await expect(aliceOnBobsPage.locator('img').first()).toHaveAttribute('src', /avatars\/avatar_3\.svg$/)

  // the user's own picture goes through the chat service's upload
  await openMenuItem(a, '编辑资料')
  await editor.getByTestId('avatar-file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG })
  await expect(editor.getByTestId('avatar-own')).toBeVisible()
  const uploaded = String(await editor.getByTestId('avatar-own').locator('img').getAttribute('src'))
  expect(uploaded).not.toContain('avatars/')
  await editor.getByRole('button', { name: '保存' }).click()
  await expect(toast(a, '修改个人资料成功').last()).toBeVisible()

  await b.reload()
  await expect(aliceOnBobsPage.locator('img').first()).toHaveAttribute('src', uploaded)
  const served = await fetch(new URL(uploaded, server.mainUrl))
  expect(served.ok).toBe(true)
  expect(Buffer.from(await served.arrayBuffer()).equals(PNG)).toBe(true)
})

test('a password change refuses the old password, accepts the new one and keeps the user signed in', async ({ browser }) => {
  const carol = await createUser(server, 'carol')
  const page = await signedInPage(browser, carol)
  const signatureBefore = (await storedSession(page))?.userSig

  await openMenuItem(page, '修改密码')
  const dialog = page.getByRole('dialog', { name: '修改密码' })
  await expect(dialog.getByText('当前未绑定邮箱，仅支持通过旧密码修改')).toBeVisible()
  await expect(dialog.getByRole('radio')).toHaveCount(0)
  // the length rule comes first
  await dialog.getByPlaceholder('请输入新密码').fill('short')
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('密码长度至少6位')
  // a wrong old password is the service's refusal, in the dialog
  await dialog.getByPlaceholder('请输入旧密码').fill('not-my-password')
  await dialog.getByPlaceholder('请输入新密码').fill('brand-new-1')
  await dialog.getByPlaceholder('请再次输入新密码').fill('brand-new-1')
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('旧密码错误')

  await dialog.getByPlaceholder('请输入旧密码').fill(carol.password)
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog).toBeHidden()

  // the device took the new signature and is still signed in to chat with it
  await expect.poll(async () => (await storedSession(page))?.userSig).not.toBe(signatureBefore)
  await expect(page.locator('.home[data-signed-in="true"]')).toBeVisible()
  await expect(page).toHaveURL(/#\/chat$/)
  // a chat request goes through on the renewed connection
  await openMenuItem(page, '加我为好友时')
  await settingsMenu(page).getByRole('radio', { name: '需要验证' }).click()
  await expect(toast(page, '更新用户资料成功')).toBeVisible()

  expect(await passwordLoginWorks(carol, carol.password)).toBe(false)
  expect(await passwordLoginWorks(carol, 'brand-new-1')).toBe(true)
})

test('a password change by e-mail code keeps this device signed in', async ({ browser }) => {
  const olga = await createUser(server, 'olga')
  const email = `${olga.account}@example.test`
  await bindAddress(olga, email)
  const page = await signedInPage(browser, olga)
  await openMenuItem(page, '修改密码')
  const dialog = page.getByRole('dialog', { name: '修改密码' })
  await expect(dialog.getByRole('radio', { name: '邮箱验证码' })).toBeChecked()
  await expect(dialog.locator('input[readonly]')).toHaveValue(`${olga.account.slice(0, 3)}***@example.test`)
  await dialog.getByPlaceholder('请输入新密码').fill('by-code-123')
  await dialog.getByPlaceholder('请再次输入新密码').fill('by-code-123')
  await dialog.getByPlaceholder('请输入验证码').fill('000000')
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('请先发送验证码')
  const mailsBefore = server.outbox().length
  await dialog.getByRole('button', { name: '发送验证码' }).click()
  await expect.poll(() => server.outbox().length).toBe(mailsBefore + 1)
  await dialog.getByPlaceholder('请输入验证码').fill(server.latestCode(email))
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog).toBeHidden()
  await expect(page.locator('.home[data-signed-in="true"]')).toBeVisible()
  // the session this device holds still works
  expect((await morvalenInfo(page, olga)).morvalen_id).toBeTruthy()
  expect(await passwordLoginWorks(olga, olga.password)).toBe(false)
  expect(await passwordLoginWorks(olga, 'by-code-123')).toBe(true)
})

test('registration leads to binding an e-mail with the mailed code; the menu item then goes', async ({ page }) => {
  pages.push(page)
  const account = uniqueAccount('dave')
  const email = `${account}@example.test`
  await openLogin(page, server)
  await registerInUi(page, account, 'secret123')
  await page.getByRole('button', { name: '去绑定邮箱' }).click()

  const dialog = page.getByRole('dialog', { name: '绑定邮箱' })
  await expect(dialog).toBeVisible({ timeout: 20_000 })
  await dialog.getByPlaceholder('请输入邮箱地址').fill('not-an-address')
  await expect(dialog.getByRole('button', { name: '发送验证码' })).toBeDisabled()
  await dialog.getByPlaceholder('请输入邮箱地址').fill(email)
  await dialog.getByRole('button', { name: '发送验证码' }).click()
  await expect(toast(page, '验证码已发送，请查收邮箱')).toBeVisible()
  await expect(dialog.getByRole('button', { name: /^\d+s$/ })).toBeDisabled()
  await dialog.getByPlaceholder('请输入验证码').fill(server.latestCode(email))
  await dialog.getByRole('button', { name: '绑定邮箱' }).click()
  await expect(toast(page, '邮箱绑定成功')).toBeVisible()
  await expect(dialog).toBeHidden()
  expect((await storedSession(page))?.email).toBe(email)

  await page.locator('[data-tab="settings"]').click()
  await expect(settingsMenu(page).getByRole('button', { name: '退出登录' })).toBeVisible()
  await expect(settingsMenu(page).getByRole('button', { name: '绑定邮箱' })).toHaveCount(0)
  // once only: a new view of the frame does not open the binding again
  await page.reload()
  await expect(page.locator('.home[data-signed-in="true"]')).toBeVisible({ timeout: 20_000 })
  await expect(dialog).toHaveCount(0)
})

test('the desktop menu closes on a press outside it, not on presses inside it or inside its dialogs', async ({ browser }) => {
  const ned = await createUser(server, 'ned')
  const page = await signedInPage(browser, ned)
  await page.locator('[data-tab="settings"]').click()
  await settingsMenu(page).getByRole('button', { name: '线路切换' }).click()
  await expect(settingsMenu(page).getByRole('radio', { name: '主线路' })).toBeVisible()
  await page.mouse.click(700, 400)
  await expect(settingsMenu(page)).toBeHidden()

  await openMenuItem(page, '修改密码')
  const dialog = page.getByRole('dialog', { name: '修改密码' })
  await dialog.getByPlaceholder('请输入新密码').click()
  await expect(dialog).toBeVisible()
  // closing the dialog closes the menu with it
  await dialog.getByRole('button', { name: '取消' }).click()
  await expect(dialog).toBeHidden()
  await expect(settingsMenu(page)).toBeHidden()
})

test('the search switch is stored by the member API, off and on again', async ({ browser }) => {
  const erin = await createUser(server, 'erin')
  const page = await signedInPage(browser, erin)
  const menu = settingsMenu(page)
  await openMenuItem(page, '允许Morvalen号添加我')
  await expect(menu.getByRole('radio', { name: '开启' })).toHaveAttribute('aria-checked', 'true')
  await menu.getByRole('radio', { name: '关闭' }).click()
  await expect(menu.getByRole('radio', { name: '关闭' })).toHaveAttribute('aria-checked', 'true')
  await expect(page.locator('.kit-message-toast--success')).toBeVisible()
  expect((await morvalenInfo(page, erin)).searchable_by_morvalen_id).toBe(false)
  expect((await storedSession(page))?.searchableByMorvalenId).toBe(false)

  await menu.getByRole('radio', { name: '开启' }).click()
  await expect(menu.getByRole('radio', { name: '开启' })).toHaveAttribute('aria-checked', 'true')
  await expect.poll(async () => (await morvalenInfo(page, erin)).searchable_by_morvalen_id).toBe(true)
})

test('the line switch stores the line and reports the probe', async ({ browser }) => {
  const fay = await createUser(server, 'fay')
  const page = await signedInPage(browser, fay)
  await openMenuItem(page, '线路切换')
  await settingsMenu(page).getByRole('radio', { name: '国内线路' }).click()
  await expect(toast(page, '已切换到国内线路（')).toBeVisible()
  expect(await page.evaluate(() => localStorage.getItem('mv_api_route_id'))).toBe('cn')
  // the member API now goes over that line
  const asked = page.waitForRequest((r) => r.url().startsWith(`${server.cnUrl}/v1/member/privacy.morvalen`))
  await openMenuItem(page, '允许Morvalen号添加我')
  await settingsMenu(page).getByRole('radio', { name: '关闭' }).click()
  await asked
})

test('the morvalen ID changes until the monthly quota is used up', async ({ browser }) => {
  const gus = await createUser(server, 'gus')
  const page = await signedInPage(browser, gus)
  await openMenuItem(page, '编辑资料')
  const editor = page.getByRole('dialog', { name: '编辑资料' })
  const dialog = page.getByRole('dialog', { name: '修改Morvalen号' })
  const suffix = Date.now().toString(36)

  for (const [n, left] of [[1, 2], [2, 1], [3, 0]] as const) {
    await editor.getByRole('button', { name: /修改Morvalen号/ }).click()
    await expect(dialog.getByTestId('morvalen-id-quota')).toHaveText(`本月还可修改 ${3 - n + 1} 次（每月最多 3 次）`)
    await dialog.getByPlaceholder('4-32 位字母、数字或下划线').fill(`  gus_${suffix}_${n}  `)
    await dialog.getByRole('button', { name: '确认修改' }).click()
    await expect(toast(page, 'Morvalen号修改成功').last()).toBeVisible()
    await expect(dialog).toBeHidden()
    await expect(editor.getByTestId('edit-profile-morvalen-id')).toHaveText(`gus_${suffix}_${n}`)
    await expect(editor.getByRole('button', { name: /修改Morvalen号/ })).toContainText(`本月还可修改 ${left} 次`)
  }
  // with nothing left the dialog is locked
  await editor.getByRole('button', { name: /修改Morvalen号/ }).click()
  await expect(dialog.getByTestId('morvalen-id-quota')).toHaveText('本月还可修改 0 次（每月最多 3 次）')
  await expect(dialog.getByPlaceholder('4-32 位字母、数字或下划线')).toBeDisabled()
  await expect(dialog.getByRole('button', { name: '确认修改' })).toBeDisabled()
  // the service agrees: a fourth change is refused
  await expect(
    memberPost(server, '/v1/member/morvalen_id.change', { user_id: gus.userID, new_morvalen_id: `gus_${suffix}_4` }, await sessionToken(page)),
  ).rejects.toThrow()
  expect((await storedSession(page))?.morvalenId).toBe(`gus_${suffix}_3`)
})

test('a refused morvalen ID shows the service message and keeps the input', async ({ browser }) => {
  const hal = await createUser(server, 'hal')
  const page = await signedInPage(browser, hal)
  await openMenuItem(page, '编辑资料')
  await page.getByRole('dialog', { name: '编辑资料' }).getByRole('button', { name: /修改Morvalen号/ }).click()
  const dialog = page.getByRole('dialog', { name: '修改Morvalen号' })
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('请输入新Morvalen号')
  await dialog.getByPlaceholder('4-32 位字母、数字或下划线').fill('no spaces allowed!')
  await dialog.getByRole('button', { name: '确认修改' }).click()
  await expect(dialog.getByRole('alert')).not.toHaveText('请输入新Morvalen号')
  await expect(dialog.getByRole('alert')).not.toBeEmpty()
  await expect(dialog.getByPlaceholder('4-32 位字母、数字或下划线')).toHaveValue('no spaces allowed!')
})

test('a cancelled account cannot log in any more', async ({ browser }) => {
  const ivy = await createUser(server, 'ivy')
  const email = `${ivy.account}@example.test`
  await bindAddress(ivy, email)
  const page = await signedInPage(browser, ivy)
  await openMenuItem(page, '关于MorvalenIM')
  const about = page.getByRole('dialog', { name: '关于Morvalen·通信' })
  await about.getByRole('button', { name: '注销账户' }).click()
  const dialog = page.getByRole('dialog', { name: '注销账户' })
  await expect(dialog.getByTestId('cancel-user-id')).toHaveText(ivy.userID)
  await expect(dialog.locator('input[readonly]')).toHaveValue(`${ivy.account.slice(0, 3)}***@example.test`)
  await dialog.getByRole('button', { name: '注销' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('请输入验证码')
  const mailsBefore = server.outbox().length
  await dialog.getByRole('button', { name: '发送验证码' }).click()
  await expect.poll(() => server.outbox().length).toBe(mailsBefore + 1)
  await dialog.getByPlaceholder('请输入验证码').fill(server.latestCode(email))
  await dialog.getByRole('button', { name: '注销' }).click()
  await expectLoginPage(page)
  expect(await storedSession(page)).toBeNull()
  expect(await passwordLoginWorks(ivy, ivy.password)).toBe(false)
})

test('an account without an address cannot start a cancellation', async ({ browser }) => {
  const jay = await createUser(server, 'jay')
  const page = await signedInPage(browser, jay)
  await openMenuItem(page, '关于MorvalenIM')
  await page.getByRole('dialog', { name: '关于Morvalen·通信' }).getByRole('button', { name: '注销账户' }).click()
  const dialog = page.getByRole('dialog', { name: '注销账户' })
  await dialog.getByPlaceholder('请输入验证码').fill('123456')
  await dialog.getByRole('button', { name: '注销' }).click()
  await expect(dialog.getByRole('alert')).toHaveText('未找到登录邮箱信息')
})

test('退出登录 returns to the login page and the chat signature is refused afterwards', async ({ browser }) => {
  const kim = await createUser(server, 'kim')
  const page = await signedInPage(browser, kim)
  const session = await storedSession(page)
  const held = { ...kim, userSig: String(session?.userSig) }
  // the signature works while signed in
  ;(await FixtureClient.connect(server, held)).close()

  await openMenuItem(page, '退出登录')
  await expectLoginPage(page)
  expect(await storedSession(page)).toBeNull()
  expect(await page.evaluate(() => localStorage.getItem('ChatKit-userInfo'))).toBeNull()
  await expect(FixtureClient.connect(server, held)).rejects.toThrow()
  // the member API session is over as well
  await expect(
    memberPost(server, '/v1/member/morvalen_id.info', { user_id: kim.userID }, String(session?.token)),
  ).rejects.toThrow()
})

test('phone layout: the profile tab sets the friend rule in a sheet and edits one field per sheet', async ({ browser }) => {
  const lee = await createUser(server, 'lee')
  const context = await browser.newContext(PHONE)
  const page = await context.newPage()
  pages.push(page)
  await signIn(page, server, lee)
  await page.locator('[data-tab="profile"]').click()
  const pane = page.locator('[data-pane="profile"]')
  await expect(pane.getByTestId('profile-morvalen-id')).not.toHaveText('—')

  const rule = pane.getByRole('button', { name: /^加我为好友时/ })
  await rule.click()
  const sheet = page.getByRole('dialog', { name: '加我为好友时' })
  await sheet.getByRole('radio', { name: '拒绝任何用户加好友' }).click()
  await expect(toast(page, '更新用户资料成功')).toBeVisible()
  await expect(sheet).toBeHidden()
  await expect(rule).toContainText('拒绝任何用户加好友')
  // what another client reads from the chat service
  const other = await createUser(server, 'mia')
  const client = await FixtureClient.connect(server, other)
  const { profileList } = await client.call<{ profileList: Array<{ allowType: string }> }>('user.profiles', {
    userIDList: [lee.userID],
  })
  client.close()
  expect(profileList[0]?.allowType).toBe('AllowType_DenyAny')

  await pane.getByRole('button', { name: /^编辑资料/ }).click()
  const editor = page.getByRole('dialog', { name: '编辑资料' })
  await editor.getByRole('button', { name: /^昵称/ }).click()
  const nickSheet = page.getByRole('dialog', { name: '设置昵称' })
  await nickSheet.getByPlaceholder('请输入昵称').fill('小李')
  await nickSheet.getByRole('button', { name: '确认' }).click()
  await expect(toast(page, '修改个人资料成功')).toBeVisible()
  // the phone editor stays open after a save
  await expect(nickSheet).toBeHidden()
  await expect(editor.getByRole('button', { name: /^昵称/ })).toContainText('小李')
  await editor.getByRole('button', { name: '返回' }).click()
  await expect(pane.getByTestId('profile-nick')).toHaveText('小李')
})
