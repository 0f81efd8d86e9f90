// The signed-in session: one connection, the sign-in on it, reconnecting with backoff, and the
// phase every operation waits on. What is kept for the user is the rest of the engine's business;
// the session tells it through hooks what arrived, when a sign-in completed and when it ended.
import { chatConfig, chatServiceUrl, webSocketImpl } from '../config'
import { CHAT_ERROR, TYPES } from '../constants'
import { Connection, type ServerEvent } from '../connection'
import { chatError, notSignedIn, toChatError } from '../errors'
import { ok } from '../result'
import { store } from '../store'
import type { ApplicationFlags, ChatResult, UserProfile } from '../types'
import type { UploadCredentials } from '../upload'

type Phase = 'signedOut' | 'signingIn' | 'ready' | 'reconnecting'

/** Waits before the n-th reconnect attempt, ms; each wait is drawn from the upper half of its entry. */
const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000]
/** A sign-out waits this long at most for the service to confirm it. */
const LOGOUT_TIMEOUT_MS = 3000

/** One operation on the service, after sign-in; failures are `{code, message}` errors. */
export type ServiceCall = <T = Record<string, unknown>>(op: string, data?: unknown) => Promise<T>

export interface SessionHooks {
  /** An event the service pushed. */
  onEvent(event: ServerEvent): void
  /**
   * A sign-in (the first or one after a reconnect) went through. Operations that waited for it go
   * on only after this resolves; `generation` tells whether a later sign-in or sign-out overtook it.
   */
  afterSignIn(generation: number): Promise<void>
  /** The user is signed out: whatever was kept for them goes. */
  onSignedOut(): void
}

interface ReadyWaiter {
  resolve: () => void
  reject: (e: unknown) => void
}

export class Session {
  private readonly conn: Connection
  private phase: Phase = 'signedOut'
  private credentials: UploadCredentials | null = null
  private readyWaiters: ReadyWaiter[] = []
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private reconnectAttempt = 0
  private currentGeneration = 0
  private me = ''

  constructor(private readonly hooks: SessionHooks) {
    this.conn = new Connection(
      (ev) => this.hooks.onEvent(ev),
      (reason) => this.onConnectionLost(reason),
    )
  }

  get isReady(): boolean {
    return this.phase === 'ready'
  }
  /** Lost the connection and is getting it back; sends cut off now go out again after that. */
  get isReconnecting(): boolean {
    return this.phase === 'reconnecting'
  }
  /** The signed-in user, or '' when signed out. */
  get userID(): string {
    return this.me
  }
  /** Bumped on every sign-in and sign-out, so stale async work knows to stop. */
  get generation(): number {
    return this.currentGeneration
  }

  async login(appID: number, userID: string, userSig: string): Promise<ChatResult<{ userID: string }>> {
    if (!userID || !userSig) throw chatError(CHAT_ERROR.BAD_REQUEST, 'userID and userSig are required.')
    if (this.phase !== 'signedOut') await this.logout().catch(() => undefined)
    const generation = ++this.currentGeneration
    this.credentials = { appID, userID, userSig }
    this.phase = 'signingIn'
    store.reset()
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTING)
    try {
      await this.connectAndSignIn(generation)
    } catch (err) {
      if (generation === this.currentGeneration) {
        this.phase = 'signedOut'
        this.credentials = null
        this.conn.close()
        store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
        this.failWaiters(toChatError(err))
      }
      throw toChatError(err)
    }
    return ok({ userID })
  }

  async logout(): Promise<ChatResult<Record<string, never>>> {
    const wasOpen = this.conn.isOpen && this.phase === 'ready'
    if (wasOpen) await this.conn.request('logout', {}, LOGOUT_TIMEOUT_MS).catch(() => undefined)
    this.signOutLocally()
    store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
    return ok({})
  }

  /** Signed out by the service (a newer sign-in elsewhere, an expired signature). */
  kick(reason: string): void {
    this.signOutLocally()
    store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
    store.update('user', 'kickedOut', reason)
  }

  /** One operation on the service, after sign-in. Failures are `{code, message}` errors. */
  async call<T = Record<string, unknown>>(op: string, data: unknown = {}): Promise<T> {
    await this.whenReady()
    try {
      return await this.conn.request<T>(op, data, chatConfig().requestTimeoutMs)
    } catch (err) {
      throw toChatError(err)
    }
  }

  /** A frame without an answer (typing status); dropped while not signed in. */
  notify(op: string, data: unknown): void {
    if (this.phase === 'ready') this.conn.notify(op, data)
  }

  /** Credentials for HTTP uploads, which the service checks like a sign-in. */
  uploadCredentials(): UploadCredentials {
    if (!this.credentials || this.phase === 'signedOut') throw notSignedIn()
    return this.credentials
  }

  private signOutLocally(): void {
    this.currentGeneration++
    this.phase = 'signedOut'
    this.credentials = null
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
    this.conn.close()
    this.failWaiters(notSignedIn())
    this.hooks.onSignedOut()
    this.me = ''
  }

  private async connectAndSignIn(generation: number): Promise<void> {
    const creds = this.credentials
    if (!creds) throw notSignedIn()
    const url = chatServiceUrl()
    const Impl = webSocketImpl()
    if (!url) throw chatError(CHAT_ERROR.NETWORK, 'No chat service address is configured (VITE_CHAT_URL).')
    if (!Impl) throw chatError(CHAT_ERROR.NETWORK, 'This environment has no WebSocket.')
    await this.conn.open(url, Impl)
    if (generation !== this.currentGeneration) throw notSignedIn()
    const data = await this.conn.request<{
      profile: UserProfile
      flags: Partial<ApplicationFlags>
    }>(
      'login',
      { appID: creds.appID, userID: creds.userID, userSig: creds.userSig, platform: chatConfig().platform },
      chatConfig().requestTimeoutMs,
    )
    if (generation !== this.currentGeneration) throw notSignedIn()
    this.me = creds.userID
    store.update('user', 'userProfile', data.profile)
    for (const [key, value] of Object.entries(data.flags ?? {})) {
      store.update('application', key as keyof ApplicationFlags, value as never)
    }
    this.phase = 'ready'
    this.reconnectAttempt = 0
    store.update('user', 'kickedOut', '')
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTED)
    await this.hooks.afterSignIn(generation)
    const waiters = this.readyWaiters
    this.readyWaiters = []
    for (const w of waiters) w.resolve()
  }

  private onConnectionLost(reason: string): void {
    if (this.phase !== 'ready') return
    console.warn('[chat-service] connection lost:', reason)
    this.phase = 'reconnecting'
    store.update('user', 'netStateChange', TYPES.NET_STATE_CONNECTING)
    this.scheduleReconnect()
  }

  private scheduleReconnect(): void {
    const base = BACKOFF_MS[Math.min(this.reconnectAttempt, BACKOFF_MS.length - 1)]
    this.reconnectAttempt++
    const delay = base / 2 + Math.random() * (base / 2)
    const generation = this.currentGeneration
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      if (generation !== this.currentGeneration || this.phase !== 'reconnecting') return
      this.connectAndSignIn(generation).catch((err) => {
        if (generation !== this.currentGeneration) return
        const e = toChatError(err)
        this.conn.close()
        if (e.code === CHAT_ERROR.USER_SIG_EXPIRED || e.code === CHAT_ERROR.USER_SIG_BAD) {
          this.kick(TYPES.KICKED_OUT_USERSIG_EXPIRED)
          return
        }
        this.phase = 'reconnecting'
        store.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
        this.scheduleReconnect()
      })
    }, delay)
  }

  private failWaiters(err: unknown): void {
    const waiters = this.readyWaiters
    this.readyWaiters = []
    for (const w of waiters) w.reject(err)
  }

  /** Waits through a reconnect; refuses at once when signed out. */
  private whenReady(): Promise<void> {
    if (this.phase === 'ready') return Promise.resolve()
    if (this.phase === 'signedOut') return Promise.reject(notSignedIn())
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.readyWaiters = this.readyWaiters.filter((w) => w !== waiter)
        reject(chatError(CHAT_ERROR.NETWORK, 'The chat service is unreachable; try again later.'))
      }, chatConfig().requestTimeoutMs)
      const waiter: ReadyWaiter = {
        resolve: () => {
          clearTimeout(timer)
          resolve()
        },
        reject: (e: unknown) => {
          clearTimeout(timer)
          reject(e)
        },
      }
      this.readyWaiters.push(waiter)
    })
  }
}
