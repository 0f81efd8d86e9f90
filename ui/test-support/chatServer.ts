// A real morvalen-server for the chat tests: free ports, its own data folder, users registered
// through the account service. Nothing here is a stand-in: the tests speak to the real service.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import WebSocket from 'ws'

const repoRoot = path.resolve(import.meta.dirname, '../..')
/** The build folder `make test` hands over (relative to the repository), `build` by default. */
const buildDir = path.resolve(repoRoot, process.env.MORVALEN_BUILD_DIR ?? 'build')
export const serverBinary = path.join(buildDir, 'server', 'morvalen-server')

/**
 * Fails with what is missing and how to build it. Tests that need the server call this first, so a
 * missing build fails them instead of passing them by.
 */
export function requireServerBinary(): void {
  if (existsSync(serverBinary)) return
  throw new Error(
    `morvalen-server is not built: ${serverBinary} does not exist. Build it with \`make build\` ` +
      '(or set MORVALEN_BUILD_DIR to the build folder that has it).',
  )
}

export const APP_ID = 17416656

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number }
      srv.close(() => resolve(port))
    })
  })
}

export interface ChatServer {
  baseUrl: string
  chatUrl: string
  dataDir: string
  /** Stops the process; `restart` brings it back on the same ports and data. */
  stop(): Promise<void>
  restart(): Promise<void>
  kill(): Promise<void>
}

export async function startChatServer(extraArgs: string[] = []): Promise<ChatServer> {
  requireServerBinary()
  const dataDir = mkdtempSync(path.join(tmpdir(), 'morvalen-chat-'))
  const mainPort = await freePort()
  const cnPort = await freePort()
  const baseUrl = `http://127.0.0.1:${mainPort}`
  let child: ChildProcess | null = null
  let stderr = ''

  const launch = async () => {
    stderr = ''
    child = spawn(
      serverBinary,
      ['--data', dataDir, '--listen', `main=127.0.0.1:${mainPort}`, '--listen', `cn=127.0.0.1:${cnPort}`, ...extraArgs],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    )
    child.stderr?.on('data', (c: Buffer) => (stderr += c.toString()))
    const deadline = Date.now() + 20_000
    for (;;) {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`morvalen-server exited: ${stderr}`)
      try {
        if ((await fetch(`${baseUrl}/health`)).ok) return
      } catch {
        /* not up yet */
      }
      if (Date.now() > deadline) throw new Error(`morvalen-server did not start: ${stderr}`)
      await new Promise((r) => setTimeout(r, 50))
    }
  }
  const halt = async (signal: NodeJS.Signals) => {
    const c = child as ChildProcess | null
    if (!c || c.exitCode !== null || c.signalCode !== null) return
    await new Promise<void>((resolve) => {
      c.once('exit', () => resolve())
      c.kill(signal)
    })
  }
  await launch()
  return {
    baseUrl,
    chatUrl: `ws://127.0.0.1:${mainPort}/chat`,
    dataDir,
    async stop() {
      await halt('SIGTERM')
      rmSync(dataDir, { recursive: true, force: true })
    },
    async kill() {
      await halt('SIGKILL')
    },
    async restart() {
      await halt('SIGTERM')
      await launch()
    },
  }
}

export interface TestUser {
  userID: string
  userSig: string
  account: string
  /** The member API session token and the morvalen ID, for the account service's steps. */
  token: string
  morvalenID: string
}

let counter = 0
export async function registerUser(server: ChatServer, prefix = 'u'): Promise<TestUser> {
  const account = `${prefix}${Date.now().toString(36)}${(counter++).toString(36)}`.slice(0, 20)
  const res = await fetch(`${server.baseUrl}/v1/member/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account, password: 'secret123' }),
  })
  const body = (await res.json()) as Record<string, unknown>
  const data = { ...body, ...((body.data as Record<string, unknown>) ?? {}) }
  if (!data.userid || !data.user_sig) throw new Error(`registration failed: ${JSON.stringify(body)}`)
  return { userID: String(data.userid), userSig: String(data.user_sig), account, token: String(data.token), morvalenID: String(data.morvalen_id) }
}

/** Gets the account service's leave for `from` to send `to` a friend application, by `to`'s morvalen ID, as the interface does. */
export async function authoriseFriendRequest(server: ChatServer, from: TestUser, to: TestUser): Promise<void> {
  const res = await fetch(`${server.baseUrl}/v1/member/friend.request`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', signature: from.token },
    body: JSON.stringify({ user_id: from.userID, target_morvalen_id: to.morvalenID, wording: '' }),
  })
  const body = (await res.json()) as { success?: boolean; data?: { target_user_id?: string } }
  if (body.success !== true || body.data?.target_user_id !== to.userID) throw new Error(`friend request authorisation failed: ${JSON.stringify(body)}`)
}

export interface Answer {
  id: number
  code: number
  message?: string
  data?: Record<string, any> // eslint-disable-line @typescript-eslint/no-explicit-any
}
export interface Event {
  event: string
  data: Record<string, any> // eslint-disable-line @typescript-eslint/no-explicit-any
}

/** A raw protocol client: what a second device of another user looks like to the server. */
export class WireClient {
  readonly events: Event[] = []
  closed: { code: number; reason: string } | null = null
  private nextId = 1
  private readonly waiting = new Map<number, (a: Answer) => void>()
  private listeners: Array<() => void> = []

  private constructor(readonly ws: WebSocket) {
    ws.on('message', (raw) => {
      const parsed = JSON.parse(raw.toString())
      for (const frame of Array.isArray(parsed) ? parsed : [parsed]) {
        if (typeof frame.id === 'number') {
          this.waiting.get(frame.id)?.(frame)
          this.waiting.delete(frame.id)
        } else if (frame.event) {
          this.events.push(frame)
        }
      }
      for (const l of this.listeners) l()
    })
    ws.on('close', (code, reason) => {
      this.closed = { code, reason: reason.toString() }
      for (const l of this.listeners) l()
    })
  }

  static async connect(url: string): Promise<WireClient> {
    const ws = new WebSocket(url)
    await new Promise<void>((resolve, reject) => {
      ws.once('open', () => resolve())
      ws.once('error', reject)
    })
    return new WireClient(ws)
  }

  static async signedIn(server: ChatServer, user: TestUser, platform = 'test'): Promise<WireClient> {
    const c = await WireClient.connect(server.chatUrl)
    const a = await c.request('login', { appID: APP_ID, userID: user.userID, userSig: user.userSig, platform })
    if (a.code !== 0) throw new Error(`login failed: ${JSON.stringify(a)}`)
    return c
  }

  request(op: string, data: Record<string, unknown> = {}): Promise<Answer> {
    const id = this.nextId++
    return new Promise((resolve) => {
      this.waiting.set(id, resolve)
      this.ws.send(JSON.stringify({ id, op, data }))
    })
  }

  /** Sends raw text and waits for the answer to `id`, if one is given. */
  raw(text: string | Buffer, id?: number): Promise<Answer | null> {
    this.ws.send(text)
    if (id === undefined) return Promise.resolve(null)
    return new Promise((resolve) => this.waiting.set(id, resolve))
  }

  async ok(op: string, data: Record<string, unknown> = {}): Promise<Record<string, any>> { // eslint-disable-line @typescript-eslint/no-explicit-any
    const a = await this.request(op, data)
    if (a.code !== 0) throw new Error(`${op} failed: ${a.code} ${a.message}`)
    return a.data ?? {}
  }

  /** Waits until `count` events named `name` (matching `pred`) have arrived. */
  async waitFor(name: string, count = 1, pred: (e: Event) => boolean = () => true, timeoutMs = 5000): Promise<Event[]> {
    const matching = () => this.events.filter((e) => e.event === name && pred(e))
    if (matching().length >= count) return matching()
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners = this.listeners.filter((l) => l !== check)
        reject(new Error(`timed out waiting for ${count} "${name}" events (have ${matching().length})`))
      }, timeoutMs)
      const check = () => {
        if (matching().length >= count) {
          clearTimeout(timer)
          this.listeners = this.listeners.filter((l) => l !== check)
          resolve(matching())
        }
      }
      this.listeners.push(check)
    })
  }

  async waitClosed(timeoutMs = 5000): Promise<{ code: number; reason: string }> {
    if (this.closed) return this.closed
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('connection stayed open')), timeoutMs)
      this.listeners.push(() => {
        if (this.closed) {
          clearTimeout(timer)
          resolve(this.closed)
        }
      })
    })
  }

  close(): void {
    this.ws.close()
  }
}

export function messageID(): string {
  return crypto.randomUUID().replace(/-/g, '')
}

export function textMessage(to: string, text: string, conversationType: 'C2C' | 'GROUP' = 'C2C', extra: Record<string, unknown> = {}) {
  return { message: { ID: messageID(), to, conversationType, type: 'text', payload: { text }, ...extra } }
}
