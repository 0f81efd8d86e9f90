// VIP groups end to end: an owner and three members on their own pages against a real
// morvalen-server, driven by the texts the product shows. Inside a VIP group everyone acts as their
// shadow identity; the chat traffic of that sign-in is read off the wire to prove it.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { expect, test, type Page } from '@playwright/test'
import { buildDir, startServer, type RunningServer } from './support/server'
import { befriend, createUser, memberPost, openUserPage, requireBuilt, type TestUser } from './chat.helpers'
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

// A session that signs in as the real identity has no entry to a VIP group: the real identity's
// conversation and group lists do not hold VIP groups (their members are the shadows), and the
// interface has no other way to open one. Until one exists, the member-side steps cannot be driven.
const MEMBER_ENTRY_MISSING = 'a member signed in as the real identity has no way to open a VIP group yet'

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

test('in the phone layout the VIP group reopens under the shadow after a restart', async () => {
  await a.setViewportSize({ width: 390, height: 844 })
  await a.reload()
  await expect(a.locator('.home[data-signed-in="true"]')).toBeVisible()
  // The record was left in the shadow state: the restart signs in as the shadow again.
  expect(signIns(a).at(-1)).toMatch(/^vs_/)
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await expect(chatPane(a, `GROUP${firstGroup}`)).toBeVisible()
  await shot(a, 'vip-owner-390x844')
  await a.setViewportSize({ width: 1200, height: 800 })
})

// Resolving a member runs as the real identity, and this server answers a VIP group's member
// profiles only to the group's (shadow) members, so the resolution cannot be driven yet.
test.fixme('the owner resolves a member to the real account, and the private chat from there returns silently', () => {})

test.fixme('a member opens the VIP group as the shadow and sees shadow IDs only, on screen and on the wire', () => {
  // Blocked: MEMBER_ENTRY_MISSING.
})
test.fixme('a plain member is refused a plain member, and resolves a two-way friend through its link', () => {
  // Blocked: MEMBER_ENTRY_MISSING.
})
test.fixme('with VIP mode turned off by the operator, the next opening stays real', () => {
  // Blocked: MEMBER_ENTRY_MISSING (the next opening happens from a fresh, real sign-in).
})
