import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { CREDENTIALS_CHANGED_REASON, signOutKicked } from '@/session'
import Login from './Login.vue'

// The form asks the member API for the agreement texts on mount; no network is needed here.
vi.stubGlobal('fetch', vi.fn(async () => new Response('{"success":true}', { status: 200 })))

let app: App | null = null

async function signedInRouter(): Promise<Router> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'login', component: { render: () => null } },
      { path: '/chat', name: 'chat', component: { render: () => null } },
    ],
  })
  await router.push('/chat')
  return router
}

async function mountLogin(router: Router): Promise<HTMLElement> {
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp(Login).use(router)
  app.mount(host)
  await nextTick()
  return host
}

const notice = (host: HTMLElement) => host.querySelector('[data-testid="kicked-notice"]')

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
})

describe('login page after a forced sign-out', () => {
  it.each([
    ['multipleAccount', '您的账号已在其他设备登录'],
    ['multipleDevice', '您的账号已在其他设备登录'],
    ['userSigExpired', '登录已过期'],
    [CREDENTIALS_CHANGED_REASON, '账号密码已修改'],
    ['chatSignInLost', '与聊天服务的连接已断开'],
    ['somethingNew', '您已被强制下线'],
  ])('tells why after a kick for %s, once', async (reason, text) => {
    const router = await signedInRouter()
    expect(signOutKicked(router, reason)).toBe(true)
    const host = await mountLogin(router)
    expect(notice(host)?.textContent).toContain(text)
    ;(notice(host)!.querySelector('button') as HTMLButtonElement).click()
    await nextTick()
    expect(notice(host)).toBeNull()
    app!.unmount()
    // Coming back to the page later (or after a reload) shows no stale notice.
    expect(notice(await mountLogin(router))).toBeNull()
  })

  it('shows no notice for an ordinary visit', async () => {
    expect(notice(await mountLogin(await signedInRouter()))).toBeNull()
  })
})
