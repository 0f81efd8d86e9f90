// VIP groups end to end: an owner and three members on their own pages against a real
// morvalen-server, driven by the texts the product shows. Inside a VIP group everyone acts as their
// shadow identity; the chat traffic of that sign-in is read off the wire to prove it.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { expect, test, type Browser, type BrowserContextOptions, type Page } from '@playwright/test'
import { DESKTOP, PHONE } from './support/devices'
import { buildDir, startServer, type RunningServer } from './support/server'
import { befriend, createUser, memberPost, messageRow, openUserPage, requireBuilt, sendText, type TestUser } from './chat.helpers'
import { card, openGroupCreation, toast } from './contacts.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))


const SECURE = '您已经进入安全加密模式'
const OVERLAY = '正在进入安全模式...'
const shotsDir = process.env.MORVALEN_E2E_SHOTS ?? ''

let server: RunningServer
let alice: TestUser // owner
let bob: TestUser // plain member, two-way friend of carol
let carol: TestUser // plain member
let dave: TestUser // plain member, friend of nobody but alice
let a: Page
let b: Page
let firstGroup = ''
let secondGroup = ''

/** Every chat connection a page opened: who signed in on it and the text frames both ways. */
interface Socket {
  userID: string
  frames: string[]
}
const sockets = new Map<Page, Socket[]>()

function recordSockets(page: Page): void {
  const list: Socket[] = []
  sockets.set(page, list)
  page.on('websocket', (ws) => {
    const socket: Socket = { userID: '', frames: [] }
    list.push(socket)
    ws.on('framesent', ({ payload }) => {
      const text = String(payload)
      socket.frames.push(text)
      const login = text.match(/"op":"login".*?"userID":"([^"]+)"/)
      if (login) socket.userID = login[1]!
    })
    ws.on('framereceived', ({ payload }) => socket.frames.push(String(payload)))
  })
}

const signIns = (page: Page) => (sockets.get(page) ?? []).map((s) => s.userID).filter(Boolean)
const record = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('morvalen_login_info') ?? 'null') as Record<string, unknown> | null)
const conversationItem = (page: Page, id: string) =>
  page.locator(`[data-testid="conversation-item"][data-conversation-id="${id}"]`)
const chatPane = (page: Page, id: string) => page.locator(`[data-testid="chat-pane"][data-conversation-id="${id}"]`)

async function shot(page: Page, name: string): Promise<void> {
  if (!shotsDir) return
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) })
}

/** "+" → "发起群聊" → friends → a private group; answers its ID. */
async function createPrivateGroup(page: Page, members: TestUser[], name: string): Promise<string> {
  const dialog = await openGroupCreation(page, members)
  await dialog.getByPlaceholder('请输入群名称').fill(name)
  await dialog.getByRole('radio', { name: /私密群/ }).click()
  await dialog.getByRole('button', { name: '确认' }).click()
  await expect(toast(page, '群组创建成功')).toBeVisible()
  const pane = page.locator('[data-testid="chat-pane"][data-conversation-id^="GROUP"]')
  await expect(pane.getByTestId('chat-title')).toHaveText(name)
  return String(await pane.getAttribute('data-conversation-id')).slice('GROUP'.length)
}

async function openPanelMember(page: Page, groupId: string, memberId: string): Promise<void> {
  if (!(await page.getByTestId('group-member-tab').isVisible())) {
    await chatPane(page, `GROUP${groupId}`).getByTitle('更多').click()
    await page.getByTestId('group-members-entry').click()
  }
  await page.locator(`[data-testid="group-member-tab"] [data-member="${memberId}"] button`).first().click()
}

const memberIds = (page: Page) =>
  page.locator('[data-testid="group-member-tab"] [data-member]').evaluateAll((els) => els.map((el) => el.getAttribute('data-member') ?? ''))

/** Each member's shadow ID, as a fresh login answer of that account gives it. */
async function shadowIds(): Promise<Map<string, string>> {
  const map = new Map<string, string>()
  for (const user of [alice, bob, carol, dave]) {
    const answer = await memberPost(server, '/v1/member/password.login', { account: user.account, password: user.password })
    map.set(user.userID, String(answer.shadow_user_id ?? ''))
  }
  return map
}

/** Remembers whether the switch overlay ever showed, even for a moment. */
async function watchOverlay(page: Page): Promise<void> {
  await page.context().addInitScript((text) => {
    const w = window as unknown as { __overlaySeen: boolean }
    w.__overlaySeen = false
    new MutationObserver(() => {
      if (document.querySelector('.home__switch-overlay')?.textContent?.includes(text)) w.__overlaySeen = true
    }).observe(document, { subtree: true, childList: true, characterData: true })
  }, OVERLAY)
}
const overlaySeen = (page: Page) => page.evaluate(() => (window as unknown as { __overlaySeen: boolean }).__overlaySeen)
const resetOverlaySeen = (page: Page) => page.evaluate(() => ((window as unknown as { __overlaySeen: boolean }).__overlaySeen = false))

/**
 * The same user's program started again on another device kind, with the stored state of `page`
 * (its record); the old page is closed first, so the new sign-in kicks nobody.
 */
async function reopen(browser: Browser, page: Page, device: BrowserContextOptions): Promise<Page> {
  const storageState = await page.context().storageState()
  const url = page.url()
  await page.context().close()
  const context = await browser.newContext({ ...device, storageState, permissions: ['notifications', 'clipboard-read', 'clipboard-write'] })
  const next = await context.newPage()
  recordSockets(next)
  await watchOverlay(next)
  await next.goto(url)
  await expect(next.locator('.home[data-signed-in="true"]')).toBeVisible({ timeout: 20_000 })
  return next
}

test.beforeAll(async ({ browser }) => {
  test.setTimeout(240_000)
  server = await startServer()
  alice = await createUser(server, 'alice')
  bob = await createUser(server, 'bob')
  carol = await createUser(server, 'carol')
  dave = await createUser(server, 'dave')
  await befriend(server, alice, bob)
  await befriend(server, alice, carol)
  await befriend(server, alice, dave)
  await befriend(server, bob, carol)
  a = await openUserPage(browser, server, alice)
  recordSockets(a)
  await watchOverlay(a)
  await a.reload()
  await expect(a.locator('.home[data-signed-in="true"]')).toBeVisible()
})
test.afterAll(async () => {
  for (const page of [a, b]) await page?.context().close()
  await server?.stop()
})

test('the owner creates a VIP group and is signed in as its shadow with the secure-mode toast', async () => {
  firstGroup = await createPrivateGroup(a, [bob, carol, dave], 'VIP一')
  await expect(toast(a, SECURE)).toBeVisible()
  const info = await record(a)
  expect(info).toMatchObject({ identityType: 'shadow', activeGroupId: firstGroup, singleImIdentity: false })
  expect(String(info?.userID)).toMatch(/^vs_/)
  expect(signIns(a).at(-1)).toBe(info?.userID)
  await shot(a, 'toast-owner-1200x800')
})

test('the contacts tab returns to the real identity; a second VIP group is entered again as the shadow', async () => {
  await a.locator('[data-tab="relation"]').click()
  await expect.poll(async () => (await record(a))?.identityType).toBe('real')
  await a.locator('[data-tab="message"]').click()
  const shotTaken = a
    .getByText(OVERLAY)
    .waitFor({ timeout: 15_000 })
    .then(() => shot(a, 'overlay-owner-1200x800'))
    .catch(() => undefined)
  secondGroup = await createPrivateGroup(a, [bob, carol], 'VIP二')
  await expect(toast(a, SECURE).last()).toBeVisible()
  await shotTaken
  expect(await record(a)).toMatchObject({ identityType: 'shadow', activeGroupId: secondGroup, vipContextGroupId: secondGroup })
})

test('moving between two VIP groups signs in nowhere', async () => {
  const before = signIns(a).length
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  expect(await record(a)).toMatchObject({ identityType: 'shadow', activeGroupId: firstGroup, vipContextGroupId: firstGroup })
  await conversationItem(a, `GROUP${secondGroup}`).click()
  await expect(chatPane(a, `GROUP${secondGroup}`)).toBeVisible()
  expect(signIns(a).length).toBe(before)
  expect(await record(a)).toMatchObject({ identityType: 'shadow', activeGroupId: secondGroup })
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  await shot(a, 'vip-owner-1200x800')
})

test('on a phone the VIP group reopens under the shadow after a restart', async ({ browser }) => {
  // The program restarts on a phone with the record left in the shadow state: it signs in as the
  // shadow again, in the phone layout.
  a = await reopen(browser, a, PHONE)
  expect(signIns(a).at(-1)).toMatch(/^vs_/)
  await expect(a.locator('.home')).toHaveClass(/home--h5/)
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  const box = (await chatPane(a, `GROUP${firstGroup}`).boundingBox())!
  expect(box.width).toBeGreaterThanOrEqual(389)
  await shot(a, 'vip-owner-390x844')
  a = await reopen(browser, a, DESKTOP)
})

test('a member opens the VIP group from the real sign-in as the shadow and sees shadow IDs only, on screen and on the wire', async ({ browser }) => {
  // The members' shadows were issued with the group: their login carries them.
  b = await openUserPage(browser, server, bob)
  recordSockets(b)
  await watchOverlay(b)
  await b.reload()
  await expect(b.locator('.home[data-signed-in="true"]')).toBeVisible()
  const info = await record(b)
  expect(info).toMatchObject({ identityType: 'real', singleImIdentity: false })
  const bobShadow = String(info?.shadowUserId)
  expect(bobShadow).toMatch(/^vs_/)
  expect(signIns(b)).toEqual([bob.userID])

  // The real sign-in lists the group; a message in it moves the entry while Bob stays real.
  const entry = conversationItem(b, `GROUP${firstGroup}`)
  await expect(entry).toBeVisible()
  const badge = entry.getByTestId('unread-badge')
  const unread = (await badge.count()) ? Number(await badge.textContent()) : 0
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await sendText(a, '大家好')
  await expect(entry).toContainText('大家好')
  await expect(badge).toHaveText(String(unread + 1))
  expect(await record(b)).toMatchObject({ identityType: 'real' })

  await entry.click()
  await expect(toast(b, SECURE)).toBeVisible()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  expect(signIns(b).at(-1)).toBe(bobShadow)
  expect(await record(b)).toMatchObject({ identityType: 'shadow', userID: bobShadow, activeGroupId: firstGroup })
  await expect(messageRow(b, '大家好')).toBeVisible()
  await expect(b.getByTestId('composer')).toBeVisible()
  await shot(b, 'vip-member-1200x800')

  await chatPane(b, `GROUP${firstGroup}`).getByTitle('更多').click()
  await b.getByTestId('group-members-entry').click()
  const listed = await memberIds(b)
  expect(listed).toHaveLength(4)
  for (const id of listed) expect(id).toMatch(/^vs_/)
  const screen = (await b.getByTestId('group-panel').textContent()) ?? ''
  for (const user of [carol, dave]) expect(screen).not.toContain(user.userID)
  await shot(b, 'vip-member-members-1200x800')

  // Nothing the shadow's connection carried names another plain member's account; the real
  // one knows Carol only as a friend, and Dave not at all.
  const frames = (shadow: boolean) =>
    (sockets.get(b) ?? [])
      .filter((s) => (s.userID === bobShadow) === shadow)
      .flatMap((s) => s.frames)
      .join('\n')
  expect(frames(true)).toContain(bobShadow)
  for (const user of [carol, dave]) expect(frames(true)).not.toContain(user.userID)
  expect(frames(false)).not.toContain(dave.userID)

  // The same on a phone: the group opens full-screen under the shadow.
  b = await reopen(browser, b, PHONE)
  await expect(b.locator('.home')).toHaveClass(/home--h5/)
  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  await expect(messageRow(b, '大家好')).toBeVisible()
  await expect(b.getByTestId('composer')).toBeVisible()
  await shot(b, 'vip-member-390x844')
  // The phone's way back to the list closes the group and returns to the real identity silently.
  await b.getByTestId('chat-back').click()
  await expect(conversationItem(b, `GROUP${firstGroup}`)).toBeVisible()
  await expect.poll(async () => (await record(b))?.identityType).toBe('real')
  b = await reopen(browser, b, DESKTOP)
})

test('a plain member is refused a plain member, and resolves a two-way friend through its link', async () => {
  const shadows = await shadowIds()
  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  await openPanelMember(b, firstGroup, shadows.get(dave.userID)!)
  await expect(toast(b, '无权限操作')).toBeVisible()

  await b.locator('[data-tab="message"]').click()
  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  await openPanelMember(b, firstGroup, shadows.get(carol.userID)!)
  await expect(card(b).getByTestId('contact-card-name')).toHaveText(carol.nick)
  expect(await record(b)).toMatchObject({ identityType: 'real', userID: bob.userID })
})

test('the owner resolves a member to the real account, and the private chat from there returns silently', async ({ browser }) => {
  const shadows = await shadowIds()
  // A fresh login, whose answer lists the owner's members with their real user IDs.
  await a.context().close()
  a = await openUserPage(browser, server, alice)
  recordSockets(a)
  await watchOverlay(a)
  await a.reload()
  await expect(a.locator('.home[data-signed-in="true"]')).toBeVisible()
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  await chatPane(a, `GROUP${firstGroup}`).getByTitle('更多').click()
  await a.getByTestId('group-members-entry').click()
  await expect(a.getByTestId('group-member-tab')).toBeVisible()
  await shot(a, 'owner-members-1200x800')
  // The admin tab names each shadow member by the real user ID the owner knows.
  await a.getByTestId('group-panel-back').click()
  await a.getByTestId('group-admin-entry').click()
  const admin = a.getByTestId('group-admin-tab')
  await expect(admin).toBeVisible()
  await shot(a, 'owner-admin-1200x800')
  await admin.getByTestId('admin-add').click()
  const picker = a.getByTestId('select-dialog')
  await expect(picker).toContainText(dave.userID)
  await expect(picker).not.toContainText(shadows.get(dave.userID)!)
  await shot(a, 'owner-admin-add-1200x800')
  await picker.getByRole('button', { name: '取消' }).click()
  // The same two on the owner's phone.
  a = await reopen(browser, a, PHONE)
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await chatPane(a, `GROUP${firstGroup}`).getByTitle('更多').click()
  await a.getByTestId('group-members-entry').click()
  await expect(a.getByTestId('group-member-tab')).toBeVisible()
  await shot(a, 'owner-members-390x844')
  await a.getByTestId('group-panel-back').click()
  await a.getByTestId('group-admin-entry').click()
  await expect(a.getByTestId('group-admin-tab')).toBeVisible()
  await shot(a, 'owner-admin-390x844')
  a = await reopen(browser, a, DESKTOP)
  await a.locator('[data-tab="message"]').click()
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  await resetOverlaySeen(a)
  const toastsBefore = await toast(a, SECURE).count()
  await openPanelMember(a, firstGroup, shadows.get(dave.userID)!)
  await expect(card(a).getByTestId('contact-card-name')).toHaveText(dave.nick)
  expect(await record(a)).toMatchObject({ identityType: 'real', userID: alice.userID })

  await card(a).getByRole('button', { name: '发送消息' }).click()
  await expect(chatPane(a, `C2C${dave.userID}`)).toBeVisible()
  expect(await record(a)).toMatchObject({ identityType: 'real', userID: alice.userID })
  expect(await overlaySeen(a)).toBe(false)
  expect(await toast(a, SECURE).count()).toBeLessThanOrEqual(toastsBefore)
})

test('with VIP mode turned off by the operator, the next opening stays real', async ({ browser }) => {
  const saved = `${server.dataDir}-saved`
  await b.context().close()
  await a.context().close()
  await server.stop(saved)
  execFileSync(path.join(buildDir, 'server', 'morvalen-server'), ['--data', saved, 'vip-mode', '--group', secondGroup, 'off'])
  server = await startServer({ seedFrom: saved })
  b = await openUserPage(browser, server, bob)
  recordSockets(b)
  await b.reload()
  await expect(b.locator('.home[data-signed-in="true"]')).toBeVisible()
  const listed = ((await record(b))?.vipGroups ?? []) as Array<{ group_id: string; vip_status?: number }>
  expect(listed.find((g) => g.group_id === secondGroup)?.vip_status).toBe(2)
  await conversationItem(b, `GROUP${secondGroup}`).click()
  await expect(chatPane(b, `GROUP${secondGroup}`)).toBeVisible()
  expect(signIns(b)).toEqual([bob.userID])
  await expect(toast(b, SECURE)).toHaveCount(0)
  expect(await record(b)).toMatchObject({ identityType: 'real' })
})
