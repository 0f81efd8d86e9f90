// The common step of the services: one operation on the service, answered as `{code: 0, data}`.
import { session } from '../engine/chatEngine'
import { ok } from '../result'
import type { ChatResult } from '../types'

export async function request<T = Record<string, unknown>>(op: string, data?: unknown): Promise<ChatResult<T>> {
  return ok(await session.call<T>(op, data))
}
