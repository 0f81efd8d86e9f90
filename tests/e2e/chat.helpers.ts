// Users, sign-in and a second chat client for the chat end-to-end tests.
import { expect, type Browser, type Page } from '@playwright/test'
import { execFileSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
import path from 'node:path'
import type { RunningServer } from './support/server'

let counter = 0
export interface TestUser {
  account: string
  password: string
  userID: string
  userSig: string
  nick: string
}

async function memberPost(server: RunningServer, route: string, body: object): Promise<Record<string, unknown>> {
  const response = await fetch(`${server.mainUrl}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  const envelope = (await response.json()) as Record<string, unknown>
  if (!response.ok || envelope.success !== true) throw new Error(`${route} failed: ${JSON.stringify(envelope)}`)
  const data = (envelope.data && typeof envelope.data === 'object' ? envelope.data : {}) as Record<string, unknown>
  return { ...data, ...envelope }
}

/** A registered account with a fresh name. */
export async function createUser(server: RunningServer, prefix: string): Promise<TestUser> {
  counter += 1
  const account = `${prefix}${Date.now().toString(36)}${counter}`.slice(0, 20)
  const password = 'secret123'
  const registered = await memberPost(server, '/v1/member/register', { account, password })
  return {
    account,
    password,
    userID: String(registered.userid),
    userSig: String(registered.user_sig ?? ''),
    nick: account,
  }
}

/** Signs `user` in through the login form and waits for the signed-in frame. */
export async function signIn(page: Page, server: RunningServer, user: TestUser): Promise<void> {
  await page.goto(`${server.mainUrl}/#/`)
  await page.getByPlaceholder('请输入账号 / Morvalen号 / 邮箱').fill(user.account)
  await page.getByPlaceholder('请输入密码').fill(user.password)
  await page.locator('input[name="agreement"]').check()
  await page.getByRole('button', { name: '登录', exact: true }).click()
  await expect(page.locator('.home[data-signed-in="true"]')).toBeVisible({ timeout: 20_000 })
}

/** A signed-in page of its own browser context (own storage), with notifications recorded. */
export async function openUserPage(browser: Browser, server: RunningServer, user: TestUser): Promise<Page> {
  const context = await browser.newContext({ permissions: ['notifications', 'clipboard-read', 'clipboard-write'] })
  await context.addInitScript(() => {
    const shown: Array<{ title: string; body: string }> = []
    ;(window as unknown as { __notifications: typeof shown }).__notifications = shown
    class RecordingNotification {
      static permission = 'granted'
      static requestPermission = async () => 'granted'
      onclick: (() => void) | null = null
      constructor(title: string, options: { body?: string } = {}) {
        shown.push({ title, body: options.body ?? '' })
      }
      close() {}
    }
    Object.defineProperty(window, 'Notification', { value: RecordingNotification, configurable: true })
  })
  const page = await context.newPage()
  await signIn(page, server, user)
  return page
}

interface FixtureEngine {
  configureChatService(patch: Record<string, unknown>): void
  KitLogin: { login(o: object): Promise<unknown>; logout(): Promise<unknown> }
  KitFriendService: {
    addFriend(o: object): Promise<{ data: { code: number } }>
    acceptFriendApplication(o: object): Promise<unknown>
  }
}

/**
 * Makes two users friends the way another client would: through the chat engine running in this
 * process, signed in as each of them in turn.
 */
export async function befriend(server: RunningServer, a: TestUser, b: TestUser): Promise<void> {
  // Loaded by path at run time: the interface's own engine and its `ws` dependency.
  const wsModule = '../../ui/node_modules/ws/index.js'
  const engineModule = '../../ui/chat-service/index.ts'
  const { default: WebSocket } = (await import(wsModule)) as { default: unknown }
  const engine = (await import(engineModule)) as FixtureEngine
  engine.configureChatService({
    lineBaseUrl: server.mainUrl,
    url: '',
    WebSocket,
    platform: 'e2e-fixture',
  })
  await engine.KitLogin.login({ chatAppID: 17416656, userID: a.userID, userSig: a.userSig })
  const added = await engine.KitFriendService.addFriend({ to: b.userID, source: 'AddSource_Morvalen', type: 'Add_Type_Both' })
  await engine.KitLogin.logout()
  if (added.data.code === 30539) {
    await engine.KitLogin.login({ chatAppID: 17416656, userID: b.userID, userSig: b.userSig })
    await engine.KitFriendService.acceptFriendApplication({ userID: a.userID, type: 'Response_Action_AgreeAndAdd' })
    await engine.KitLogin.logout()
  }
}

/** Opens the conversation whose list item carries `conversationID`. */
export async function openConversation(page: Page, conversationID: string): Promise<void> {
  const item = page.locator(`[data-testid="conversation-item"][data-conversation-id="${conversationID}"]`)
  await expect(item).toBeVisible()
  await item.click()
  await expect(page.locator(`[data-testid="chat-pane"][data-conversation-id="${conversationID}"]`)).toBeVisible()
}

/** Starts a one-to-one chat with a friend through "+" and "发起单聊". */
export async function startChatWith(page: Page, friend: TestUser): Promise<void> {
  await page.getByTestId('conversation-plus').click()
  await page.getByText('发起单聊').click()
  const dialog = page.getByTestId('select-dialog')
  await dialog.locator(`[data-option="${friend.userID}"]`).click()
  await dialog.getByRole('button', { name: '完成' }).click()
  await expect(page.locator(`[data-testid="chat-pane"][data-conversation-id="C2C${friend.userID}"]`)).toBeVisible()
}

export function editor(page: Page) {
  return page.getByTestId('composer-editor')
}

export async function sendText(page: Page, text: string): Promise<void> {
  await editor(page).click()
  await page.keyboard.insertText(text)
  await page.keyboard.press('Enter')
}

/** Rows of the open message list whose text contains `text`. */
export function messageRow(page: Page, text: string) {
  return page.locator('[data-testid="message-row"]', { hasText: text })
}

/** Every value of column `column` of the chat store's message table, read with the sqlite3 tool. */
export function storedValues(server: RunningServer, sql: string): string[] {
  const db = readdirSync(server.dataDir).find((f) => /\.(db|sqlite3?)$/.test(f))
  if (!db) throw new Error(`no database in ${server.dataDir}`)
  const out = execFileSync('sqlite3', [path.join(server.dataDir, db), sql], { encoding: 'utf8' })
  return out.split('\n').filter(Boolean)
}

/** `from` sends `to` a file through the chat engine running in this process (a second client). */
export async function sendFromSecondClient(
  server: RunningServer,
  from: TestUser,
  to: TestUser,
  file: { fileName: string; content: string },
): Promise<void> {
  const wsModule = '../../ui/node_modules/ws/index.js'
  const engineModule = '../../ui/chat-service/index.ts'
  const { default: WebSocket } = (await import(wsModule)) as { default: unknown }
  const engine = (await import(engineModule)) as FixtureEngine & {
    KitChatService: { sendFileMessage(o: object): Promise<unknown> }
  }
  engine.configureChatService({ lineBaseUrl: server.mainUrl, url: '', WebSocket, platform: 'e2e-fixture' })
  await engine.KitLogin.login({ chatAppID: 17416656, userID: from.userID, userSig: from.userSig })
  await engine.KitChatService.sendFileMessage({
    to: to.userID,
    conversationType: 'C2C',
    payload: { file: new File([file.content], file.fileName, { type: 'text/plain' }) },
  })
  await engine.KitLogin.logout()
}
