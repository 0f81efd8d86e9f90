import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import LoginForm from './LoginForm.vue'

interface Call {
  url: string
  body: Record<string, unknown> | null
  headers: Record<string, string>
}

let calls: Call[]
let answer: (url: string) => { status: number; body: unknown }
let app: App | null = null
let router: Router

function stubServer() {
  calls = []
  answer = () => ({ status: 200, body: { success: true } })
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({
        url,
        body: init.body ? JSON.parse(String(init.body)) : null,
        headers: (init.headers ?? {}) as Record<string, string>,
      })
      const { status, body } = answer(url)
      return new Response(JSON.stringify(body), { status })
    }),
  )
}

async function mountForm() {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'login', component: LoginForm },
      { path: '/chat', name: 'chat', component: { render: () => null } },
    ],
  })
  await router.push('/')
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp(LoginForm).use(router)
  app.mount(host)
  await flush()
  return host
}

async function flush() {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
  await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)!

async function type(name: string, value: string) {
  const input = $<HTMLInputElement>(`input[name="${name}"]`)
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

async function click(selector: string) {
  $<HTMLElement>(selector).click()
  await flush()
}

async function agree() {
  const box = $<HTMLInputElement>('input[name="agreement"]')
  box.checked = true
  box.dispatchEvent(new Event('change'))
  await nextTick()
}

async function submit() {
  $<HTMLFormElement>('form').dispatchEvent(new Event('submit', { cancelable: true }))
  await flush()
}

const toast = () => document.querySelector('.login-toast')
const toastText = () => toast()?.textContent?.replace(/^\s*[✓✕⚠ℹ]\s*/, '').trim()
const errorLine = () => document.querySelector('.login-form__error')?.textContent?.trim() ?? ''

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  stubServer()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('password login', () => {
  it.each<[string, string, Record<string, string> | null, string | null]>([
    ['two characters', 'ab', null, '请输入有效的账号、Morvalen号或邮箱'],
    ['three characters as account', 'abc', { account: 'abc', password: 'pw' }, null],
    ['e-mail address as email', 'a@b.cn', { email: 'a@b.cn', password: 'pw' }, null],
    ['untrimmed identifier sent as typed', ' abc ', { account: ' abc ', password: 'pw' }, null],
  ])('%s', async (_label, identifier, body, warning) => {
    answer = () => ({ status: 200, body: { success: true, userid: 'u1', user_sig: 's1', token: 't1' } })
    await mountForm()
    await agree()
    await type('identifier', identifier)
    await type('password', 'pw')
    await submit()
    if (warning) {
      expect(calls).toHaveLength(0)
      expect(toast()?.getAttribute('data-kind')).toBe('warning')
      expect(toastText()).toBe(warning)
      return
    }
    expect(calls[0].url).toBe('http://127.0.0.1:8800/v1/member/password.login')
    expect(calls[0].body).toEqual(body)
    expect(calls[0].headers).toEqual({ 'Content-Type': 'application/json' })
    const record = JSON.parse(localStorage.getItem('morvalen_login_info')!)
    expect(record).toMatchObject({ userID: 'u1', userSig: 's1', token: 't1', email: identifier.includes('@') ? identifier : '' })
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('chat'))
  })

  it.each<[string, number, unknown, string]>([
    ['server refusal', 200, { success: false, message: '账号或密码错误' }, '账号或密码错误'],
    ['refusal without message', 200, { success: false }, '登录失败'],
    ['HTTP failure', 502, { success: true }, 'HTTP error! status: 502'],
  ])('%s shows in the error line and a toast', async (_label, status, body, text) => {
    answer = () => ({ status, body })
    await mountForm()
    await agree()
    await type('identifier', 'alice')
    await type('password', 'secret')
    await submit()
    expect(errorLine()).toBe(text)
    expect(toastText()).toBe(text)
    expect(toast()?.getAttribute('data-kind')).toBe('error')
    expect(localStorage.getItem('morvalen_login_info')).toBeNull()
  })

  it('asks for the agreement before anything else is checked', async () => {
    await mountForm()
    await submit()
    expect(toastText()).toBe('请先阅读并同意用户协议和隐私策略')
    expect(calls).toHaveLength(0)
  })
})

describe('code login', () => {
  it('needs a code sent in this browser session', async () => {
    await mountForm()
    await click('[data-mode="code"]')
    await agree()
    await type('email', 'a@b.cn')
    await type('code', '123456')
    await submit()
    expect(errorLine()).toBe('请先获取验证码')
    expect(toastText()).toBe('请先获取验证码')
    expect(calls).toHaveLength(0)
  })

  it('sends the code, counts down, and logs in with the stored request id', async () => {
    answer = (url) =>
      url.endsWith('send.sms.code')
        ? { status: 200, body: { success: true, request_id: 'req-9' } }
        : { status: 200, body: { success: true, userid: 'u2', user_sig: 's2' } }
    await mountForm()
    await click('[data-mode="code"]')
    await type('email', 'c@d.cn')
    await click('[data-testid="send-code"]') // needs no agreement
    expect(calls[0].body).toEqual({ email: 'c@d.cn', language: 'zh' })
    expect(sessionStorage.getItem('verification_request_id')).toBe('req-9')
    expect($('[data-testid="send-code"]').textContent?.trim()).toBe('60s')
    expect($<HTMLButtonElement>('[data-testid="send-code"]').disabled).toBe(true)
    // switching modes keeps the countdown and the identifier
    await click('[data-mode="password"]')
    expect($<HTMLInputElement>('input[name="identifier"]').value).toBe('c@d.cn')
    await click('[data-mode="code"]')
    expect($('[data-testid="send-code"]').textContent?.trim()).toMatch(/^\d+s$/)
    await agree()
    await type('code', '654321')
    await submit()
    expect(calls[1].body).toEqual({ email: 'c@d.cn', code: '654321', request_id: 'req-9' })
    expect(sessionStorage.getItem('verification_request_id')).toBeNull()
    expect(JSON.parse(localStorage.getItem('morvalen_login_info')!).email).toBe('c@d.cn')
  })
})

describe('registration', () => {
  it.each<[string, string, string, string, string]>([
    ['account starting with a digit', '1abc', 'secret1', 'secret1', '账号需4-20位，字母开头，仅字母/数字/下划线'],
    ['three characters', 'abc', 'secret1', 'secret1', '账号需4-20位，字母开头，仅字母/数字/下划线'],
    ['twenty-one characters', 'a'.repeat(21), 'secret1', 'secret1', '账号需4-20位，字母开头，仅字母/数字/下划线'],
    ['short password', 'alice', '12345', '12345', '密码至少6位'],
    ['confirmation differs', 'alice', 'secret1', 'secret2', '两次输入的密码不一致'],
  ])('refuses %s', async (_label, account, password, confirmation, warning) => {
    await mountForm()
    await click('[data-mode="register"]')
    await agree()
    await type('username', account)
    await type('new-password', password)
    await type('confirm-password', confirmation)
    await submit()
    expect(toastText()).toBe(warning)
    expect(calls).toHaveLength(0)
  })

  it('sends the trimmed account and shows the success box with the fallbacks', async () => {
    answer = () => ({ status: 200, body: { success: true, user_sig: 's3', token: 't3', userid: '' } })
    await mountForm()
    await click('[data-mode="register"]')
    await agree()
    await type('username', '  alice_01  ')
    await type('new-password', 'secret1')
    await type('confirm-password', 'secret1')
    await submit()
    expect(calls[0].body).toEqual({ account: 'alice_01', password: 'secret1' })
    expect($('[data-testid="registered-account"]').textContent).toBe('alice_01')
    expect($('[data-testid="registered-morvalen-id"]').textContent).toBe('')
  })

  it('"去绑定邮箱" asks the profile view to open e-mail binding', async () => {
    answer = () => ({ status: 200, body: { success: true, userid: 'u5', user_sig: 's5', account: 'bob_1', morvalen_id: 'm5' } })
    await mountForm()
    await click('[data-mode="register"]')
    await agree()
    await type('username', 'bob_1')
    await type('new-password', 'secret1')
    await type('confirm-password', 'secret1')
    await submit()
    expect($('[data-testid="registered-morvalen-id"]').textContent).toBe('m5')
    await click('.register-success .mv-button--primary')
    expect(sessionStorage.getItem('morvalen_open_bind_email')).toBe('1')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('chat'))
  })
})

describe('service lines in an HTTPS web page', () => {
  it('blocks the domestic line for login but still sends codes', async () => {
    vi.stubGlobal('location', { protocol: 'https:' })
    answer = () => ({ status: 200, body: { success: true, request_id: 'r1' } })
    await mountForm()
    await click('[data-route="cn"]')
    expect(localStorage.getItem('mv_api_route_id')).toBe('cn')
    expect($('.login-form__line-notice').textContent).toBe('浏览器请用主线路；国内加速请使用桌面端或 App')
    expect(calls).toHaveLength(0) // no probe of a refused line
    await agree()
    await type('identifier', 'alice')
    await type('password', 'secret')
    await submit()
    expect(toastText()).toBe('浏览器请用主线路；国内加速请使用桌面端或 App')
    expect(calls).toHaveLength(0)
    await click('[data-mode="code"]')
    await type('email', 'a@b.cn')
    await click('[data-testid="send-code"]')
    expect(calls.map((c) => c.url)).toEqual(['http://127.0.0.1:8801/v1/api/send.sms.code'])
  })
})
