import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { buildLoginInfoFromResponse, saveLoginInfo } from '@/session'
import { provideIdentityHooks, type IdentitySwitchState } from './identityHooks'
import { registerFrameView } from './frameSlots'

// The chat engine and the chat views are replaced: these tests are about the frame's own rules.
const engine = vi.hoisted(() => ({
  login: vi.fn(async () => ({})),
  conversationListener: null as ((id: string) => void) | null,
}))
vi.mock('./chatBridge', () => ({
  chatLogin: engine.login,
  chatLogout: vi.fn(),
  watchKickedOut: () => () => undefined,
  watchOwnChatProfile: () => () => undefined,
  watchCurrentConversation: (listener: (id: string) => void) => {
    engine.conversationListener = listener
    listener('')
    return () => (engine.conversationListener = null)
  },
}))
vi.mock('@/chat', () => ({
  ConversationPane: defineComponent({ render: () => h('div', { 'data-test': 'conversations' }) }),
}))
vi.mock('@/chat/message-view/ChatPane.vue', () => ({
  __esModule: true,
  default: defineComponent({ render: () => h('div', { 'data-test': 'chat' }) }),
}))

const { default: Home } = await import('./Home.vue')

let app: App | null = null
let router: Router

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  await nextTick()
}

async function mountHome() {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'login', component: { render: () => null } },
      { path: '/chat', name: 'chat', component: Home },
    ],
  })
  await router.push('/chat')
  app = createApp({ render: () => h(Home) }).use(router)
  const host = document.createElement('div')
  document.body.appendChild(host)
  app.mount(host)
  await settle(100) // the sign-in runs 100 ms after mounting
  await settle()
}

function identity(overrides: Parameters<typeof provideIdentityHooks>[0] = {}) {
  let switchListener: (state: IdentitySwitchState) => void = () => undefined
  const hooks = {
    isSingleImIdentity: vi.fn(() => false),
    leavePrivateHub: vi.fn(),
    syncIdentityToConversation: vi.fn(async () => false),
    reloadMessagesAfterSwitch: vi.fn(),
    refreshConversationList: vi.fn(),
    initIdentityAfterSignIn: vi.fn(),
    isIdentityBusy: vi.fn(() => false),
    isIdentitySwitching: vi.fn(() => false),
    onIdentitySwitching: vi.fn((listener: (state: IdentitySwitchState) => void) => {
      switchListener = listener
      return () => undefined
    }),
  }
  const merged = { ...hooks, ...overrides } as typeof hooks
  provideIdentityHooks(merged)
  return { hooks: merged, switchTo: (state: IdentitySwitchState) => switchListener(state) }
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  saveLoginInfo(buildLoginInfoFromResponse({ userid: 'u1', user_sig: 's1', shadow_user_id: 'vs_1' }))
  engine.login.mockReset().mockResolvedValue({})
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
  provideIdentityHooks({})
})

const signedIn = () => document.querySelector('.home')?.getAttribute('data-signed-in') === 'true'
const visiblePane = () =>
  [...document.querySelectorAll<HTMLElement>('[data-pane]')].filter((el) => el.style.display !== 'none').map((el) => el.dataset.pane)

describe('main frame', () => {
  it('signs in 100 ms after mounting, then hands over to the identity module', async () => {
    const { hooks } = identity()
    await mountHome()
    expect(engine.login).toHaveBeenCalledWith(17416656, 'u1', 's1')
    expect(signedIn()).toBe(true)
    expect(hooks.initIdentityAfterSignIn).toHaveBeenCalledTimes(1)
  })

  it('an expired signature clears the session and goes to the login page', async () => {
    engine.login.mockRejectedValue({ code: 70001, message: 'UserSig expired' })
    identity()
    await mountHome()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'))
    expect(localStorage.getItem('morvalen_login_info')).toBeNull()
  })

  it.each([
    [false, 'chatSignInLost'],
    [true, 'userSigExpired'],
  ])('a switch that lost every chat sign-in (expired %s) ends the session with its reason', async (expired, reason) => {
    identity()
    await mountHome()
    window.dispatchEvent(new CustomEvent('morvalen:chat-sign-in-lost', { detail: { expired } }))
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'))
    expect(localStorage.getItem('morvalen_login_info')).toBeNull()
    const { takeKickReason } = await import('@/session')
    expect(takeKickReason()).toBe(reason)
  })

  it('another sign-in failure keeps the loading view and offers a retry', async () => {
    engine.login.mockRejectedValueOnce({ code: 2801, message: 'timeout' })
    identity()
    await mountHome()
    expect(signedIn()).toBe(false)
    expect(document.querySelector('.home__loading-error')?.textContent).toContain('timeout')
    document.querySelector<HTMLButtonElement>('.home__loading .mv-button')!.click()
    await settle()
    expect(signedIn()).toBe(true)
  })

  it('tabs: only "relation" and "profile" ask for the real identity; morvalenSwitchNavBar selects a tab', async () => {
    const { hooks } = identity()
    registerFrameView('relationPane', defineComponent({ render: () => h('div', 'contacts') }))
    await mountHome()
    expect(visiblePane()).toEqual(['message'])
    ;(window as unknown as { morvalenSwitchNavBar(n: string): void }).morvalenSwitchNavBar('relation')
    await settle()
    expect(visiblePane()).toEqual(['relation'])
    expect(hooks.leavePrivateHub).toHaveBeenCalledWith('relation')
    hooks.leavePrivateHub.mockClear()
    document.querySelector<HTMLElement>('[data-tab="message"]')!.click()
    await settle()
    expect(visiblePane()).toEqual(['message'])
    // the bar hands "message" over as well, which the identity module ignores; the frame adds nothing
    expect(hooks.leavePrivateHub.mock.calls).toEqual([['message']])
  })

  it('one identity choice at a time, and an empty ID during an identity operation is ignored', async () => {
    let finish: (switched: boolean) => void = () => undefined
    const { hooks } = identity({
      syncIdentityToConversation: vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve))),
    })
    await mountHome()
    engine.conversationListener!('GROUPg1')
    engine.conversationListener!('C2Cu2') // arrives while the first choice runs: dropped
    expect(hooks.syncIdentityToConversation).toHaveBeenCalledTimes(1)
    finish(true)
    await settle()
    expect(hooks.reloadMessagesAfterSwitch).toHaveBeenCalledWith('GROUPg1')
    hooks.isIdentityBusy.mockReturnValue(true)
    engine.conversationListener!('')
    await settle()
    expect(document.querySelector('[data-test="chat"]')).not.toBeNull() // still the open conversation
  })

  it('shows the identity overlay only for switches longer than 300 ms', async () => {
    const { switchTo } = identity()
    await mountHome()
    switchTo({ switching: true, silent: false })
    await settle(299)
    expect(document.querySelector('.home__switch-overlay')).toBeNull()
    await settle(1)
    expect(document.querySelector('.home__switch-overlay')?.textContent).toContain('正在进入安全模式...')
    switchTo({ switching: false, silent: false })
    await settle(300)
    expect(document.querySelector('.home__switch-overlay')).toBeNull()
  })

  it('reloads the conversation list when the real identity is restored', async () => {
    const { hooks } = identity()
    await mountHome()
    window.dispatchEvent(new Event('morvalen:identity-restored-real'))
    expect(hooks.refreshConversationList).toHaveBeenCalledTimes(1)
  })
})
