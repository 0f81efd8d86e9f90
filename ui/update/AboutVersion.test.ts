import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { installFakeShell, type FakeShell } from '@/test-support/fakeShell'
import AboutVersion from './AboutVersion.vue'
import { UPDATE_INFO_KEY } from './check'

let app: App | null = null
let shell: FakeShell

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  await nextTick()
}

async function mountAbout() {
  app = createApp(AboutVersion)
  const host = document.createElement('div')
  document.body.appendChild(host)
  app.mount(host)
  await settle()
}

const q = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)
const toastText = () => document.querySelector('.login-toast__text')?.textContent ?? null

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)')
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  shell = installFakeShell()
  shell.answers['plugin:app|version'] = '3.0.2'
})

afterEach(() => {
  app?.unmount()
  app = null
  shell.remove()
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe("About's version line", () => {
  it('shows the program version and opens its own dialog when the check finds a newer one', async () => {
    let answer: (document: unknown) => void = () => undefined
    shell.answers.fetch_update_config = () => new Promise((resolve) => (answer = resolve))
    await mountAbout()
    expect(q('about-version')?.textContent).toContain('版本: 3.0.2')

    q('check-update')!.click()
    await settle()
    expect(q('check-update')?.textContent?.trim()).toBe('检查中...')
    expect((q('check-update') as HTMLButtonElement).disabled).toBe(true)
    answer({ download: { linux: { version: '3.0.3', url: 'https://h/m.run' } } })
    await settle()
    expect(q('check-update')?.textContent?.trim()).toBe('检测新版本')
    expect(q('update-heading')?.textContent).toBe('发现新版本 3.0.3')
    expect(q('update-notes')?.textContent).toBe('发现新版本') // the offer had no notes
    expect(localStorage.getItem(UPDATE_INFO_KEY)).toBeNull() // a manual check stores nothing
  })

  it.each([
    [{ download: { linux: { version: '3.0.2', url: 'u' } } }, '当前版本 3.0.2 已是最新版本'],
    [{ download: { windows: { version: '3.0.3', url: 'u' } } }, '检查更新失败: 未找到当前平台的版本信息'],
  ])('says what it found in %j', async (document, text) => {
    shell.answers.fetch_update_config = document
    await mountAbout()
    q('check-update')!.click()
    await settle()
    expect(toastText()).toBe(text)
    expect(q('update-dialog')).toBeNull()
  })

  it('restores a stored offer without comparing, and then cannot install what is already running', async () => {
    const stored = { hasUpdate: true, latestVersion: '3.0.2', updateNotes: '', updateUrl: 'u', checkedAt: Date.now() }
    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(stored))
    await mountAbout()
    await settle(1000)
    const primary = q('update-now') as HTMLButtonElement
    expect(primary.textContent?.trim()).toBe('已是最新版本')
    expect(primary.disabled).toBe(true)
  })
})
