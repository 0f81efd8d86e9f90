import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { installFakeShell, type FakeShell } from '@/test-support/fakeShell'
import GlobalUpdateDialog from './GlobalUpdateDialog.vue'
import { EXPECTED_VERSION_KEY, UPDATE_AVAILABLE_EVENT, UPDATE_INFO_KEY, type UpdateInfoRecord } from './check'

let app: App | null = null
let shell: FakeShell | null = null

const offer = (overrides: Partial<UpdateInfoRecord> = {}): UpdateInfoRecord => ({
  hasUpdate: true,
  latestVersion: '3.0.3',
  updateNotes: '修复若干问题\n新增自动更新',
  updateUrl: 'http://127.0.0.1:9/upgrand/morvalen-3.0.3-linux-x86_64.run',
  checkedAt: Date.now(),
  ...overrides,
})

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  await nextTick()
}

async function mountDialog() {
  app = createApp(GlobalUpdateDialog)
  const host = document.createElement('div')
  document.body.appendChild(host)
  app.mount(host)
  await settle()
}

function announce(record: UpdateInfoRecord) {
  window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT, { detail: record }))
}

const q = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)
const toastText = () => document.querySelector('.login-toast__text')?.textContent ?? null

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(() => {
  app?.unmount()
  app = null
  shell?.remove()
  shell = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the global update dialog inside the shell', () => {
  beforeEach(() => {
    shell = installFakeShell()
    shell.answers['plugin:app|version'] = '3.0.2'
  })

  it('shows an announced offer, follows the progress, installs, remembers the version and ends the program', async () => {
    let finishDownload: (path: string) => void = () => undefined
    shell!.answers.download_update_file = () => new Promise((resolve) => (finishDownload = resolve))
    shell!.answers.install_update_file = ''
    shell!.answers.restart_app = null
    await mountDialog()
    announce(offer())
    await settle()
    expect(q('update-heading')?.textContent).toBe('发现新版本 3.0.3')
    expect(q('update-current')?.textContent).toBe('当前版本: 3.0.2')
    expect(q('update-notes')?.textContent).toBe('修复若干问题\n新增自动更新')

    q('update-now')!.click()
    await settle()
    shell!.emit('update-download-progress', 42.6)
    await settle()
    expect(q('update-progress')?.textContent).toContain('下载中: 43%')
    expect(q('update-now')?.textContent?.trim()).toBe('下载中 43%')
    expect((q('update-now') as HTMLButtonElement).disabled).toBe(true)
    expect((q('update-later') as HTMLButtonElement).disabled).toBe(true)

    finishDownload('/tmp/morvalen-3.0.3-linux-x86_64.run')
    await settle()
    expect(shell!.calls.map((c) => c.command)).toContain('install_update_file')
    expect(shell!.calls.find((c) => c.command === 'install_update_file')?.args).toEqual({
      filePath: '/tmp/morvalen-3.0.3-linux-x86_64.run',
    })
    expect(JSON.parse(localStorage.getItem(EXPECTED_VERSION_KEY)!)).toMatchObject({ version: '3.0.3' })
    expect(shell!.calls.some((c) => c.command === 'restart_app')).toBe(false) // one second later
    await settle(1000)
    expect(shell!.calls.at(-1)?.command).toBe('restart_app')
    expect(q('update-dialog')).toBeNull()
    expect(toastText()).toBe('更新已安装完成（目标版本: 3.0.3），正在重启应用...')
    expect(shell!.listenerCount('update-download-progress')).toBe(0)
  })

  it.each([
    ['a download failure', { download_update_file: () => Promise.reject('HTTP error: 404 Not Found') }, '安装更新失败: 下载更新失败'],
    [
      'an installer that fails its signature check',
      {
        download_update_file: '/tmp/m.run',
        install_update_file: () => Promise.reject('Failed to start installer: the signature does not match the file'),
      },
      '安装更新失败: 安装更新失败',
    ],
  ])('%s keeps the offer and says so', async (_, answers, notice) => {
    Object.assign(shell!.answers, answers)
    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(offer()))
    await mountDialog()
    announce(offer())
    await settle()
    q('update-now')!.click()
    await settle()
    expect(toastText()).toBe(notice)
    expect(q('update-now')?.textContent?.trim()).toBe('立即更新')
    expect(q('update-progress')).toBeNull()
    expect(localStorage.getItem(UPDATE_INFO_KEY)).not.toBeNull()
    expect(localStorage.getItem(EXPECTED_VERSION_KEY)).toBeNull()
    expect(shell!.calls.some((c) => c.command === 'restart_app')).toBe(false)
  })

  it('restores a stored offer a second after start, drops one of the running version, and closing forgets it', async () => {
    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(offer()))
    await mountDialog()
    expect(q('update-dialog')).toBeNull()
    await settle(1000)
    expect(q('update-heading')?.textContent).toBe('发现新版本 3.0.3')
    q('update-later')!.click()
    await settle()
    expect(q('update-dialog')).toBeNull()
    expect(localStorage.getItem(UPDATE_INFO_KEY)).toBeNull()

    localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(offer({ latestVersion: '3.0.2.0' })))
    announce(offer({ latestVersion: '3.0.2.0' }))
    await settle(1000)
    expect(q('update-dialog')).toBeNull()
    expect(localStorage.getItem(UPDATE_INFO_KEY)).toBeNull()
  })

  it('after an update, the expected version is checked: a match closes quietly, a mismatch warns', async () => {
    localStorage.setItem(EXPECTED_VERSION_KEY, JSON.stringify({ version: '3.0.2', installedAt: Date.now() }))
    await mountDialog()
    expect(localStorage.getItem(EXPECTED_VERSION_KEY)).toBeNull()
    expect(toastText()).toBeNull()
    app!.unmount()
    app = null

    localStorage.setItem(EXPECTED_VERSION_KEY, JSON.stringify({ version: '3.0.3', installedAt: Date.now() }))
    await mountDialog()
    await settle()
    expect(toastText()).toBe('⚠️ 版本不匹配：当前版本 3.0.2，期望版本 3.0.3。请确认更新是否成功安装。')
  })
})

describe('the global update dialog in a browser', () => {
  it('offers the version but cannot install it', async () => {
    await mountDialog()
    announce(offer())
    await settle()
    expect(q('update-current')?.textContent).toBe('当前版本: 3.0.2') // the interface package's version
    q('update-now')!.click()
    await settle()
    expect(toastText()).toBe('安装更新失败: 不在 Shell 环境中')
  })
})
