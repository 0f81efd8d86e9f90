// VIP groups end to end: an owner and three members on their own pages against a real
// morvalen-server, driven by the texts the product shows. Inside a VIP group everyone acts as their
// shadow identity; the chat traffic of that sign-in is read off the wire to prove it.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { expect, test, type Page } from '@playwright/test'
import { buildDir, startServer, type RunningServer } from './support/server'
import { befriend, createUser, memberPost, openUserPage, requireBuilt, type TestUser } from './chat.helpers'
import { card, toast } from './contacts.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

/** VIP groups need a server that makes them; an older build names no VIP operator command. */
function serverMakesVipGroups(): boolean {
  try {
    return execFileSync(path.join(buildDir, 'server', 'morvalen-server'), ['--help'], { encoding: 'utf8' }).includes('vip-mode')
  } catch (error) {
    return String((error as { stdout?: unknown }).stdout ?? '').includes('vip-mode')
  }
}
test.skip(!serverMakesVipGroups(), 'this morvalen-server build has no VIP groups (no "vip-mode" operator command)')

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
  await page.getByTestId('conversation-plus').click()
  await page.getByText('发起群聊').click()
  const picker = page.getByTestId('select-dialog')
  for (const m of members) await picker.locator(`[data-option="${m.userID}"]`).click()
  await picker.getByRole('button', { name: '完成' }).click()
  const dialog = page.getByTestId('create-group-dialog')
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

test('creating a second VIP group while in the shadow only moves the context: no sign-in, no toast', async () => {
  const before = signIns(a).length
  secondGroup = await createPrivateGroup(a, [bob, carol], 'VIP二')
  expect(signIns(a).length).toBe(before)
  await expect(toast(a, SECURE)).toHaveCount(0)
  expect(await record(a)).toMatchObject({ identityType: 'shadow', activeGroupId: secondGroup, vipContextGroupId: secondGroup })
})

test('a member opens the VIP group as the shadow and sees shadow IDs only, on screen and on the wire', async ({ browser }) => {
  // The members' shadows were issued with the group: their login now carries them.
  b = await openUserPage(browser, server, bob)
  recordSockets(b)
  await watchOverlay(b)
  await b.reload()
  await expect(b.locator('.home[data-signed-in="true"]')).toBeVisible()
  const info = await record(b)
  expect(info).toMatchObject({ identityType: 'real', singleImIdentity: false })
  const bobShadow = String(info?.shadowUserId)
  expect(bobShadow).toMatch(/^vs_/)

  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(toast(b, SECURE)).toBeVisible()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  expect(signIns(b).at(-1)).toBe(bobShadow)
  expect(await record(b)).toMatchObject({ identityType: 'shadow', userID: bobShadow, activeGroupId: firstGroup })
  await shot(b, 'vip-member-1200x800')

  await chatPane(b, `GROUP${firstGroup}`).getByTitle('更多').click()
  await b.getByTestId('group-members-entry').click()
  const listed = await memberIds(b)
  expect(listed).toHaveLength(4)
  for (const id of listed) expect(id).toMatch(/^vs_/)
  const screen = (await b.getByTestId('group-panel').textContent()) ?? ''
  for (const user of [carol, dave]) expect(screen).not.toContain(user.userID)

  // Nothing the shadow's connection carried names another plain member's account.
  const wire = (sockets.get(b) ?? []).filter((s) => s.userID === bobShadow).flatMap((s) => s.frames).join('\n')
  expect(wire.length).toBeGreaterThan(0)
  for (const user of [carol, dave]) expect(wire).not.toContain(user.userID)
})

test('moving between two VIP groups signs in nowhere', async () => {
  const before = signIns(b).length
  await conversationItem(b, `GROUP${secondGroup}`).click()
  await expect(chatPane(b, `GROUP${secondGroup}`)).toBeVisible()
  expect(await record(b)).toMatchObject({ identityType: 'shadow', activeGroupId: secondGroup, vipContextGroupId: secondGroup })
  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  expect(signIns(b).length).toBe(before)
  await expect(toast(b, SECURE)).toHaveCount(0)
})

test('the owner resolves a member; a plain member is refused, and resolves a two-way friend through its link', async () => {
  const shadows = await shadowIds()
  await conversationItem(a, `GROUP${firstGroup}`).click()
  await shot(a, 'vip-owner-1200x800')
  await openPanelMember(a, firstGroup, shadows.get(dave.userID)!)
  await expect(card(a).getByTestId('contact-card-name')).toHaveText(dave.nick)
  expect(await record(a)).toMatchObject({ identityType: 'real' })

  await openPanelMember(b, firstGroup, shadows.get(dave.userID)!)
  await expect(toast(b, '无权限操作')).toBeVisible()

  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(chatPane(b, `GROUP${firstGroup}`)).toBeVisible()
  await openPanelMember(b, firstGroup, shadows.get(carol.userID)!)
  await expect(card(b).getByTestId('contact-card-name')).toHaveText(carol.nick)
})

test('a private chat opened from the VIP group returns to the real identity silently', async () => {
  await b.locator('[data-tab="message"]').click()
  await conversationItem(b, `GROUP${firstGroup}`).click()
  await expect(toast(b, SECURE).last()).toBeVisible()
  await resetOverlaySeen(b)
  const shadows = await shadowIds()
  await openPanelMember(b, firstGroup, shadows.get(carol.userID)!)
  await card(b).getByRole('button', { name: '发送消息' }).click()
  await expect(chatPane(b, `C2C${carol.userID}`)).toBeVisible()
  expect(await record(b)).toMatchObject({ identityType: 'real', userID: bob.userID })
  expect(await overlaySeen(b)).toBe(false)
})

test('with VIP mode turned off by the operator, the next opening stays real', async ({ browser }) => {
  const saved = `${server.dataDir}-saved`
  await b.context().close()
  await a.context().close()
  await server.stop(saved)
  execFileSync(path.join(buildDir, 'server', 'morvalen-server'), ['vip-mode', '--data', saved, '--group', secondGroup, 'off'])
  server = await startServer({ seedFrom: saved })
  b = await openUserPage(browser, server, bob)
  recordSockets(b)
  const listed = ((await record(b))?.vipGroups ?? []) as Array<{ group_id: string; vip_status?: number }>
  expect(listed.find((g) => g.group_id === secondGroup)?.vip_status).toBe(2)
  await conversationItem(b, `GROUP${secondGroup}`).click()
  await expect(chatPane(b, `GROUP${secondGroup}`)).toBeVisible()
  expect(signIns(b)).toEqual([bob.userID])
  await expect(toast(b, SECURE)).toHaveCount(0)
  expect(await record(b)).toMatchObject({ identityType: 'real' })
})
