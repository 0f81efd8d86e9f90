import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { guardRoute } from '@/app/router'
import {
  CREDENTIALS_CHANGED_REASON,
  expectCredentialRenewal,
  isExpiredSignatureError,
  logoutAndLeave,
  saveLoginInfo,
  signInToChat,
  signOutExpiredSignature,
  signOutKicked,
  buildLoginInfoFromResponse,
} from './index'

const Page = { render: () => null }

async function routerAt(path: string): Promise<Router> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'login', component: Page },
      { path: '/home', name: 'home', component: Page },
      { path: '/chat', name: 'chat', component: Page },
    ],
  })
  router.beforeEach(guardRoute)
  await router.push(path)
  return router
}

function storeSession() {
  saveLoginInfo(buildLoginInfoFromResponse({ userid: 'u1', user_sig: 'sig', token: 't' }))
  localStorage.setItem('ChatKit-userInfo', '{"x":1}')
}

const sessionGone = () =>
  localStorage.getItem('morvalen_login_info') === null && localStorage.getItem('ChatKit-userInfo') === null

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => vi.restoreAllMocks())

describe('route guard', () => {
  it.each<[string, string | null, string]>([
    ['/chat', null, '/'],
    ['/home', null, '/'],
    ['/chat', JSON.stringify({ chatAppID: 1, userID: 'u' }), '/'],
    ['/chat', 'not json', '/'],
    ['/chat', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's' }), '/chat'],
    ['/home', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's' }), '/home'],
    ['/', null, '/'],
    ['/', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's' }), '/chat'],
    ['/', JSON.stringify({ chatAppID: 1, userID: 'u' }), '/'],
  ])('%s with stored %s lands on %s', async (path, stored, expected) => {
    if (stored !== null) localStorage.setItem('morvalen_login_info', stored)
    expect((await routerAt(path)).currentRoute.value.path).toBe(expected)
  })
})

describe('chat sign-in', () => {
  it('signs in with the active identity of the record', async () => {
    storeSession()
    const login = vi.fn(async () => ({}))
    await expect(signInToChat(login)).resolves.toEqual({ outcome: 'signed-in' })
    expect(login).toHaveBeenCalledWith(17416656, 'u1', 'sig')
  })

  it('does not call the chat service without a valid record', async () => {
    const login = vi.fn()
    await expect(signInToChat(login)).resolves.toEqual({ outcome: 'no-record' })
    expect(login).not.toHaveBeenCalled()
  })

  it.each<[string, unknown, boolean]>([
    ['code 6206', { code: 6206, message: 'x' }, true],
    ['errorCode 70001', { errorCode: 70001 }, true],
    ['ErrorCode 70001', { ErrorCode: 70001 }, true],
    ['"expired" with another code', { code: 2801, message: 'UserSig expired' }, true],
    ['"过期" in errorMessage', { errorMessage: '签名已过期' }, true],
    ['ErrorMessage with expired', { ErrorMessage: 'token expired' }, true],
    ['network failure', { code: 2801, message: 'timeout' }, false],
    ['plain Error', new Error('socket closed'), false],
    ['nothing', undefined, false],
  ])('%s counts as an expired signature: %s', (_label, error, expired) => {
    expect(isExpiredSignatureError(error)).toBe(expired)
  })

  it('reports an expired signature with the error', async () => {
    storeSession()
    const error = { code: 70001, message: 'sig expired' }
    await expect(signInToChat(async () => Promise.reject(error))).resolves.toEqual({ outcome: 'expired', error })
  })
})

describe('sign-out paths', () => {
  it('an expired signature clears the session and replaces the page with the login page', async () => {
    storeSession()
    const router = await routerAt('/chat')
    signOutExpiredSignature(router)
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'))
    expect(sessionGone()).toBe(true)
  })

  it('a kick while signed in clears the session and shows the login page', async () => {
    storeSession()
    const router = await routerAt('/chat')
    expect(signOutKicked(router)).toBe(true)
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'))
    expect(sessionGone()).toBe(true)
  })

  it('a kick that arrives on the login page changes nothing', async () => {
    const router = await routerAt('/')
    storeSession() // e.g. a login that has just been written
    expect(signOutKicked(router)).toBe(false)
    expect(localStorage.getItem('morvalen_login_info')).not.toBeNull()
  })

  it('the connection closing for new credentials is expected only while this client renews its own', async () => {
    storeSession()
    const router = await routerAt('/chat')
    const release = expectCredentialRenewal()
    expect(signOutKicked(router, CREDENTIALS_CHANGED_REASON)).toBe(false)
    // any other reason still signs out
    expect(signOutKicked(router, 'kickedByOtherLogin')).toBe(true)
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'))
    release()
    release() // a second call changes nothing
    storeSession()
    await router.push('/chat')
    expect(signOutKicked(router, CREDENTIALS_CHANGED_REASON)).toBe(true)
    expect(sessionGone()).toBe(true)
  })

  it('logout tells the chat service first and keeps the session when it refuses', async () => {
    storeSession()
    const router = await routerAt('/chat')
    await expect(logoutAndLeave(router, async () => Promise.reject(new Error('offline')))).rejects.toThrow('offline')
    expect(router.currentRoute.value.name).toBe('chat')
    expect(sessionGone()).toBe(false)

    const chatLogout = vi.fn(async () => ({}))
    await logoutAndLeave(router, chatLogout)
    expect(chatLogout).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.name).toBe('login')
    expect(sessionGone()).toBe(true)
  })
})
