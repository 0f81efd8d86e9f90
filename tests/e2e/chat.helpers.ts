// Users, sign-in and a second chat client for the chat end-to-end tests.
import { expect, type Browser, type Page } from '@playwright/test'
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { createCipheriv, createDecipheriv, randomUUID } from 'node:crypto'
import path from 'node:path'
import { buildDir, repoRoot, type RunningServer } from './support/server'

let counter = 0

const builtPrograms = {
  server: path.join(buildDir, 'server', 'morvalen-server'),
  shell: path.join(buildDir, 'shell', 'morvalen'),
}

/** Fails the calling tests, naming each missing program of the build and the command that builds it. */
export function requireBuilt(...programs: Array<keyof typeof builtPrograms>): void {
  const missing = programs.map((p) => builtPrograms[p]).filter((file) => !existsSync(file))
  if (missing.length === 0) return
  throw new Error(
    `not built: ${missing.join(', ')}. Build with \`make build\` ` +
      '(or set MORVALEN_BUILD_DIR to the build folder that has it).',
  )
}

export interface TestUser {
  account: string
  password: string
  userID: string
  userSig: string
  nick: string
  /** The member API session token and the morvalen ID, for the account service's steps. */
  token: string
  morvalenID: string
}

export async function memberPost(server: RunningServer, route: string, body: object, token = ''): Promise<Record<string, unknown>> {
  const response = await fetch(`${server.mainUrl}${route}`, {
    method: 'POST',
    headers: token ? { 'Content-Type': 'application/json', signature: token } : { 'Content-Type': 'application/json' },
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
    // A new account's chat nickname is its account name.
    nick: account,
    token: String(registered.token),
    morvalenID: String(registered.morvalen_id),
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

/** The part of the `ws` package's socket the fixture client uses. */
interface NodeSocket {
  on(event: 'message', listener: (raw: unknown) => void): void
  once(event: 'open' | 'error', listener: (arg?: unknown) => void): void
  send(data: string): void
  close(): void
}

/**
 * A second chat client for fixtures (friendships, files from another user, bulk history): the
 * documented wire protocol of server/chat/PROTOCOL.md over a WebSocket.
 */
export class FixtureClient {
  private nextId = 1
  private pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>()
  private constructor(
    private readonly socket: NodeSocket,
    readonly server: RunningServer,
    readonly user: TestUser,
  ) {
    socket.on('message', (raw: unknown) => {
      const parsed = JSON.parse(String(raw))
      for (const frame of Array.isArray(parsed) ? parsed : [parsed]) {
        const waiter = frame.id !== undefined ? this.pending.get(frame.id) : undefined
        if (!waiter) continue
        this.pending.delete(frame.id)
        if (frame.code === 0) waiter.resolve(frame.data)
        else waiter.reject(new Error(`${frame.code}: ${frame.message}`))
      }
    })
  }

  static async connect(server: RunningServer, user: TestUser): Promise<FixtureClient> {
    const { WebSocket } = requireFromUi('ws') as { WebSocket: new (url: string) => NodeSocket }
    const socket = new WebSocket(`${server.mainUrl.replace(/^http/, 'ws')}/chat`)
    await new Promise((resolve, reject) => {
      socket.once('open', resolve)
      socket.once('error', reject)
    })
    const client = new FixtureClient(socket, server, user)
    await client.call('login', { appID: 17416656, userID: user.userID, userSig: user.userSig, platform: `fixture-${randomUUID().slice(0, 8)}` })
    return client
  }

  call<T = Record<string, unknown>>(op: string, data: object): Promise<T> {
    const id = this.nextId++
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
      this.socket.send(JSON.stringify({ id, op, data }))
    })
  }

  send(to: string, conversationType: 'C2C' | 'GROUP', type: string, payload: object) {
    return this.call('message.send', {
      message: { ID: randomUUID().replace(/-/g, ''), conversationType, to, type, payload },
    })
  }

  async sendFile(to: string, fileName: string, content: string) {
    const response = await fetch(`${this.server.mainUrl}/chat/media`, {
      method: 'POST',
      headers: {
        'Content-Type': 'text/plain',
        'X-Chat-App-Id': '17416656',
        'X-Chat-User-Id': this.user.userID,
        'X-Chat-User-Sig': this.user.userSig,
        'X-File-Name': encodeURIComponent(fileName),
      },
      body: content,
    })
    const answer = (await response.json()) as { code: number; data: { url: string; uuid: string; size: number } }
    if (answer.code !== 0) throw new Error(`upload failed: ${JSON.stringify(answer)}`)
    return this.send(to, 'C2C', 'file', { uuid: answer.data.uuid, fileName, fileUrl: answer.data.url, fileSize: answer.data.size })
  }

  close(): void {
    this.socket.close()
  }
}

const requireFromUi = createRequire(path.join(import.meta.dirname, '../../ui/package.json'))

/** Makes two users friends the way another client would: the account service authorises the request by `b`'s morvalen ID first. */
export async function befriend(server: RunningServer, a: TestUser, b: TestUser): Promise<void> {
  const granted = await memberPost(server, '/v1/member/friend.request', { user_id: a.userID, target_morvalen_id: b.morvalenID, wording: '' }, a.token)
  if (granted.target_user_id !== b.userID) throw new Error(`friend request authorised for the wrong user: ${JSON.stringify(granted)}`)
  const first = await FixtureClient.connect(server, a)
  const added = await first.call<{ code: number }>('friend.add', { to: b.userID, source: 'AddSource_Morvalen', wording: '', remark: '', type: 'both' })
  first.close()
  if (added.code === 30539) {
    const second = await FixtureClient.connect(server, b)
    await second.call('friend.accept', { userID: a.userID, remark: '', type: 'agree_and_add' })
    second.close()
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

/**
 * The row of a message the list has scrolled past. The list only draws rows near the viewport,
 * so this scrolls up a half screen at a time, as a reader would, until the row is drawn.
 */
export async function revealMessageRow(page: Page, text: string) {
  const row = messageRow(page, text)
  const scroller = page.locator('[data-testid="message-list"] > div').first()
  for (let step = 0; step < 40 && (await row.count()) === 0; step++) {
    await scroller.evaluate((el) => el.scrollBy(0, -el.clientHeight / 2))
    await page.waitForTimeout(50)
  }
  await row.first().scrollIntoViewIfNeeded()
  return row
}

/** Every value of column `column` of the chat store's message table, read with the sqlite3 tool. */
export function storedValues(server: RunningServer, sql: string): string[] {
  const db = readdirSync(server.dataDir).find((f) => /\.(db|sqlite3?)$/.test(f))
  if (!db) throw new Error(`no database in ${server.dataDir}`)
  const out = execFileSync('sqlite3', [path.join(server.dataDir, db), sql], { encoding: 'utf8' })
  return out.split('\n').filter(Boolean)
}

/** `from` sends `to` a file from another client. */
export async function sendFromSecondClient(
  server: RunningServer,
  from: TestUser,
  to: TestUser,
  file: { fileName: string; content: string },
): Promise<void> {
  const client = await FixtureClient.connect(server, from)
  await client.sendFile(to.userID, file.fileName, file.content)
  client.close()
}

/** The message key and IV the interface was built with: the environment, else ui/.env.local. */
function builtMessageSecret(): { keyText: string; ivText: string } {
  const file = path.join(repoRoot, 'ui', '.env.local')
  const fromFile = new Map<string, string>()
  if (existsSync(file)) {
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const setting = /^\s*(VITE_MESSAGE_(?:KEY|IV))\s*=\s*(.*?)\s*$/.exec(line)
      if (setting) fromFile.set(setting[1]!, setting[2]!.replace(/^(['"])(.*)\1$/, '$2'))
    }
  }
  const keyText = process.env.VITE_MESSAGE_KEY || fromFile.get('VITE_MESSAGE_KEY')
  const ivText = process.env.VITE_MESSAGE_IV || fromFile.get('VITE_MESSAGE_IV')
  if (!keyText || !ivText) throw new Error(`no message key and IV in the environment or ${file}: build the interface first`)
  return { keyText, ivText }
}

/** The UTF-8 bytes of `text` cut or filled to `length`: with zeros, or with copies of the last byte. */
function fitted(text: string, length: number, fill: 'zeros' | 'last byte'): Buffer {
  const bytes = Buffer.from(text, 'utf8')
  const out = Buffer.alloc(length, fill === 'last byte' && bytes.length > 0 ? bytes[bytes.length - 1] : 0)
  bytes.copy(out, 0, 0, Math.min(bytes.length, length))
  return out
}

/**
 * The wire's message text cipher written from its description, not taken from the page: Base64 of
 * AES-256-CBC with PKCS#7 padding, the key text's bytes filled with zeros to 32, the IV text's
 * bytes filled with its last byte to 16, under the key and IV of the build under test.
 */
export function independentMessageCipher(): { encrypt(text: string): string; decrypt(base64: string): string } {
  const { keyText, ivText } = builtMessageSecret()
  const key = fitted(keyText, 32, 'zeros')
  const iv = fitted(ivText, 16, 'last byte')
  return {
    encrypt(text) {
      const cipher = createCipheriv('aes-256-cbc', key, iv)
      return Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]).toString('base64')
    },
    decrypt(base64) {
      const decipher = createDecipheriv('aes-256-cbc', key, iv)
      return Buffer.concat([decipher.update(Buffer.from(base64, 'base64')), decipher.final()]).toString('utf8')
    },
  }
}
