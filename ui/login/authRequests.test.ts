import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { codeLogin, passwordLogin, register, sendVerificationCode } from './authRequests'

const headersSent: unknown[] = []

beforeEach(() => {
  localStorage.clear()
  headersSent.length = 0
  // A stale session from an earlier sign-in must not travel with a new login.
  localStorage.setItem('morvalen_login_info', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's', token: 'stale' }))
  sessionStorage.setItem('verification_request_id', 'req-1')
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      headersSent.push(init.headers)
      return new Response(JSON.stringify({ success: true }), { status: 200 })
    }),
  )
})
afterEach(() => vi.unstubAllGlobals())

describe('login screen requests', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['password login', () => passwordLogin('alice', 'pw')],
    ['code login', () => codeLogin('a@b.cn', '123456')],
    ['registration', () => register('alice', 'pw')],
    ['verification code', () => sendVerificationCode('a@b.cn')],
  ])('%s goes without the signature header', async (_label, request) => {
    await request()
    expect(headersSent).toEqual([{ 'Content-Type': 'application/json' }])
  })
})
