import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { buildLoginInfoFromResponse, getLoginInfo, saveLoginInfo } from '@/session'

// The chat engine is replaced by a fixed own profile; the member API answers through `fetch`.
vi.mock('@/chat-service', async (importOriginal) => {
  const actual = await importOriginal<typeof import('@/chat-service')>()
  const own = { userID: 'u100', nick: 'Neo', avatar: 'https://img.test/neo.png', allowType: 'AllowType_NeedConfirm' }
  return {
    ...actual,
    KitStore: { ...actual.KitStore, watch: vi.fn(), unwatch: vi.fn() },
    KitUserService: { ...actual.KitUserService, getUserProfile: vi.fn(async () => ({ code: 0, data: own })) },
  }
})
vi.mock('@/app/chatBridge', () => ({ chatLogin: vi.fn(), chatLogout: vi.fn(async () => ({})) }))

const { default: Profile } = await import('./Profile.vue')

let app: App | null = null
let answers: Record<string, unknown> = {}

function signedIn(fields: Record<string, unknown> = {}) {
  saveLoginInfo({
    ...buildLoginInfoFromResponse({ userid: 'u100', user_sig: 's', token: 'tok', morvalen_id: 'neo_1' }),
    ...fields,
  })
}

async function mount(displayType: 'profile' | 'setting' | 'all') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
  await router.push('/')
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp({ render: () => h(Profile, { displayType }) }).use(router)
  app.mount(host)
  await vi.waitFor(() => expect(document.querySelector('.profile-view')).not.toBeNull())
  await nextTick()
}

const menuLabels = () => [...document.querySelectorAll('.settings-list__label')].map((el) => el.textContent)

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  answers = {
    '/v1/member/morvalen_id.info': {
      success: true,
      data: { morvalen_id: 'neo_1', searchable_by_morvalen_id: true, changes_remaining_this_month: 2, max_changes_per_month: 3 },
    },
  }
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const path = new URL(url).pathname
      return new Response(JSON.stringify(answers[path] ?? { success: false, message: `no answer for ${path}` }))
    }),
  )
})
afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

describe('display forms', () => {
  it.each([
    ['profile', true, false],
    ['setting', false, true],
    ['all', true, true],
  ] as const)('%s: summary %s, menu %s', async (form, summary, menu) => {
    signedIn({ email: 'neo@x.cn' })
    await mount(form)
    expect(document.querySelector('[data-testid="profile-summary"]') !== null).toBe(summary)
    expect(document.querySelector('[data-testid="settings-menu"]') !== null).toBe(menu)
    if (summary) {
      await vi.waitFor(() => expect(document.querySelector('[data-testid="profile-nick"]')?.textContent).toBe('Neo'))
      expect(document.querySelector('[data-testid="profile-morvalen-id"]')?.textContent).toBe('neo_1')
    }
  })

  it('lists the menu in its order, with "绑定邮箱" last only while no address is bound', async () => {
    signedIn({ email: '' })
    await mount('setting')
    expect(menuLabels()).toEqual([
      '编辑资料', '修改密码', '允许Morvalen号添加我', '线路切换', '加我为好友时', '关于MorvalenIM', '退出登录', '绑定邮箱',
    ])
  })
})

describe('after registration with "去绑定邮箱"', () => {
  it('opens the binding dialog once', async () => {
    signedIn({ email: '' })
    sessionStorage.setItem('morvalen_open_bind_email', '1')
    await mount('profile')
    // The dialog's code loads when it first opens.
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"][aria-label="绑定邮箱"]')).not.toBeNull())
    expect(sessionStorage.getItem('morvalen_open_bind_email')).toBeNull()
    app?.unmount()
    document.body.innerHTML = ''
    await mount('profile')
    expect(document.querySelector('[role="dialog"][aria-label="绑定邮箱"]')).toBeNull()
  })
})

describe('search switch', () => {
  const radio = (label: string) =>
    [...document.querySelectorAll<HTMLElement>('[role="radio"]')].find((el) => el.textContent?.trim() === label)

  it.each([
    ['the service message', { success: false, message: '操作太频繁' }, '操作太频繁'],
    // the member API's own wording of a refusal without a message
    ['the request failure', { success: false }, '请求失败: '],
  ])('a refusal shows %s and keeps the selection', async (_label, answer, text) => {
    signedIn({ email: 'neo@x.cn' })
    answers['/v1/member/privacy.morvalen'] = answer
    await mount('setting')
    document.querySelector<HTMLElement>('[data-item="searchableByMorvalenId"] button')?.click()
    await nextTick()
    radio('关闭')?.click()
    await vi.waitFor(() => expect(document.querySelector('.kit-message-toast--error')?.textContent).toContain(text))
    expect(radio('开启')?.getAttribute('aria-checked')).toBe('true')
    expect(getLoginInfo()?.searchableByMorvalenId).toBe(true)
  })

  it('a success stores what the service answered', async () => {
    signedIn({ email: 'neo@x.cn' })
    answers['/v1/member/privacy.morvalen'] = { success: true, searchable_by_morvalen_id: false }
    await mount('setting')
    document.querySelector<HTMLElement>('[data-item="searchableByMorvalenId"] button')?.click()
    await nextTick()
    radio('关闭')?.click()
    await vi.waitFor(() => expect(document.querySelector('.kit-message-toast--success')?.textContent).toContain('已关闭'))
    expect(getLoginInfo()?.searchableByMorvalenId).toBe(false)
    expect(radio('关闭')?.getAttribute('aria-checked')).toBe('true')
  })
})
