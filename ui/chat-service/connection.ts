// One WebSocket to the chat service: requests with ids answered exactly once, pushed events, and
// the close notification. Reconnecting and signing in again are the engine's job.
import { CHAT_ERROR } from './constants'
import { chatError, ChatServiceError } from './errors'
import type { WebSocketFactory, WebSocketLike } from './config'

export interface ServerEvent {
  event: string
  data: Record<string, unknown>
}

interface Pending {
  resolve: (data: unknown) => void
  reject: (err: ChatServiceError) => void
  timer: ReturnType<typeof setTimeout>
}

const OPEN = 1

export class Connection {
  private socket: WebSocketLike | null = null
  private nextId = 1
  private readonly pending = new Map<number, Pending>()
  private closedByUs = false

  constructor(
    private readonly onEvent: (event: ServerEvent) => void,
    private readonly onClosed: (reason: string) => void,
  ) {}

  get isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN
  }

  open(url: string, Impl: WebSocketFactory): Promise<void> {
    this.closedByUs = false
    return new Promise((resolve, reject) => {
      let settled = false
      let socket: WebSocketLike
      try {
        socket = new Impl(url)
      } catch (err) {
        reject(chatError(CHAT_ERROR.NETWORK, `Cannot open the chat connection to ${url}: ${String(err)}`))
        return
      }
      this.socket = socket
      socket.onopen = () => {
        settled = true
        resolve()
      }
      socket.onerror = () => {
        if (!settled) {
          settled = true
          reject(chatError(CHAT_ERROR.NETWORK, `Cannot reach the chat service at ${url}.`))
        }
      }
      socket.onclose = (ev) => {
        // A socket we already replaced or closed must not touch the requests of the current one.
        const current = this.socket === socket
        if (current) {
          this.socket = null
          this.failPending(chatError(CHAT_ERROR.NETWORK, 'The chat connection was closed.'))
        }
        if (!settled) {
          settled = true
          reject(chatError(CHAT_ERROR.NETWORK, `Cannot reach the chat service at ${url}.`))
          return
        }
        if (current && !this.closedByUs) this.onClosed(ev?.reason || `closed (${ev?.code ?? 0})`)
      }
      socket.onmessage = (ev) => {
        if (this.socket === socket) this.receive(ev.data)
      }
    })
  }

  close(): void {
    this.closedByUs = true
    const socket = this.socket
    this.socket = null
    this.failPending(chatError(CHAT_ERROR.NETWORK, 'The chat connection was closed.'))
    try {
      socket?.close(1000, 'bye')
    } catch {
      /* already closed */
    }
  }

  request<T = Record<string, unknown>>(op: string, data: unknown, timeoutMs: number): Promise<T> {
    const socket = this.socket
    if (!socket || socket.readyState !== OPEN) {
      return Promise.reject(chatError(CHAT_ERROR.NETWORK, 'The chat service is not connected.'))
    }
    const id = this.nextId++
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id)
        reject(chatError(CHAT_ERROR.TIMEOUT, `The chat service did not answer "${op}" in time.`))
      }, timeoutMs)
      this.pending.set(id, { resolve: resolve as (d: unknown) => void, reject, timer })
      try {
        socket.send(JSON.stringify({ id, op, data: data ?? {} }))
      } catch (err) {
        clearTimeout(timer)
        this.pending.delete(id)
        reject(chatError(CHAT_ERROR.NETWORK, `Sending "${op}" failed: ${String(err)}`))
      }
    })
  }

  /** Fire-and-forget frame (typing status). */
  notify(op: string, data: unknown): void {
    if (!this.isOpen) return
    this.socket?.send(JSON.stringify({ op, data }))
  }

  private receive(raw: unknown): void {
    let parsed: unknown
    try {
      parsed = JSON.parse(typeof raw === 'string' ? raw : String(raw))
    } catch {
      console.warn('[chat-service] dropped an unreadable frame')
      return
    }
    // A busy connection gets several frames batched into one array, in order.
    for (const frame of Array.isArray(parsed) ? parsed : [parsed]) {
      if (frame && typeof frame === 'object') this.take(frame as Record<string, unknown>)
    }
  }

  private take(frame: Record<string, unknown>): void {
    if (typeof frame.id === 'number') {
      const pending = this.pending.get(frame.id)
      if (!pending) return
      this.pending.delete(frame.id)
      clearTimeout(pending.timer)
      const code = typeof frame.code === 'number' ? frame.code : CHAT_ERROR.SERVER
      if (code === 0) pending.resolve(frame.data ?? {})
      else pending.reject(chatError(code, typeof frame.message === 'string' ? frame.message : ''))
      return
    }
    if (typeof frame.event === 'string') {
      this.onEvent({ event: frame.event, data: (frame.data as Record<string, unknown>) ?? {} })
    }
  }

  private failPending(err: ChatServiceError): void {
    for (const [id, pending] of this.pending) {
      clearTimeout(pending.timer)
      pending.reject(err)
      this.pending.delete(id)
    }
  }
}
