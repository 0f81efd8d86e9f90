// The shape every engine operation resolves with, and the one error shape it rejects with.
import { toChatError } from './errors'
import type { ChatResult } from './types'

export function ok<T>(data: T): ChatResult<T> {
  return { code: 0, data }
}

/** Runs an operation of several steps so that whatever it throws reaches the caller as `{code, message}`. */
export async function wrap<T>(fn: () => Promise<T>): Promise<T> {
  try {
    return await fn()
  } catch (err) {
    throw toChatError(err)
  }
}
