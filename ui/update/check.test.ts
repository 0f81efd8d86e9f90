import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '@/test-support/fakeShell'
import {
  EXPECTED_VERSION_KEY,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_INFO_KEY,
  checkForUpdate,
  getExpectedVersion,
  readStoredOffer,
  runStartupUpdateCheck,
  saveExpectedVersion,
  verifyExpectedVersion,
} from './check'
import { manualCheckNotice } from './manualCheck'

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)'
const DAY = 24 * 60 * 60 * 1000

let shell: FakeShell

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(LINUX_UA)
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64')
  vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-CN')
  vi.spyOn(console, 'info').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  shell = installFakeShell()
  shell.answers['plugin:app|version'] = '3.0.2'
})

afterEach(() => {
  shell.remove()
  vi.restoreAllMocks()
})

describe('checkForUpdate inside the shell', () => {
  it('offers the linux entry when it is newer, with the repaired address and Chinese notes', async () => {
    shell.answers.fetch_update_config = {
      download: { windows: { version: '9.9.9', url: 'x' }, linux: { version: '3.0.10', url: 'ttps://h/m.run' } },
      updateNotes: { zh: '修复若干问题\n提升速度', en: 'Fixes' },
      extra: 1,
    }
    const result = await checkForUpdate()
    expect(result).toMatchObject({
      hasUpdate: true,
      currentVersion: '3.0.2',
      latestVersion: '3.0.10',
      updateUrl: 'https://h/m.run',
      updateNotes: '修复若干问题\n提升速度',
    })
    expect(result.config).toMatchObject({ extra: 1 })
  })

  it.each([
    ['an equal version', { download: { linux: { version: '3.0.2.0', url: 'u' } } }, { hasUpdate: false, latestVersion: '3.0.2.0' }],
    ['an older version', { download: { linux: { version: '3.0.1', url: 'u' } } }, { hasUpdate: false, latestVersion: '3.0.1' }],
    ['no entry for the platform', { download: { windows: { version: '4.0.0', url: 'u' } } }, { hasUpdate: false, error: '未找到当前平台的版本信息' }],
    ['no download object', { updateNotes: {} }, { hasUpdate: false, error: '更新配置缺少下载信息' }],
  ])('%s is no update', async (_, document, expected) => {
    shell.answers.fetch_update_config = document
    expect(await checkForUpdate()).toMatchObject({ currentVersion: '3.0.2', ...expected })
  })

  it('falls back to its own request when the shell cannot fetch, and a 404 there means no update', async () => {
    shell.answers.fetch_update_config = () => {
      throw 'HTTP error: 404 Not Found'
    }
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('{}', { status: 404 }))
    expect(await checkForUpdate()).toEqual({ hasUpdate: false, currentVersion: '3.0.2' })
    expect(fetchSpy).toHaveBeenCalledTimes(1)

    fetchSpy.mockResolvedValue(new Response('oops', { status: 502 }))
    expect(await checkForUpdate()).toEqual({ hasUpdate: false, currentVersion: '3.0.2', error: 'HTTP error! status: 502' })
  })
})

describe('the start-up check', () => {
  it('stores the offer and announces it; nothing when there is no update', async () => {
    shell.answers.fetch_update_config = { download: { linux: { version: '3.0.3', url: 'https://h/m.run' } } }
    const seen: unknown[] = []
    const listener = (e: Event) => seen.push((e as CustomEvent).detail)
    window.addEventListener(UPDATE_AVAILABLE_EVENT, listener)
    await runStartupUpdateCheck()
    const stored = JSON.parse(localStorage.getItem(UPDATE_INFO_KEY)!)
    expect(stored).toMatchObject({ hasUpdate: true, latestVersion: '3.0.3', updateUrl: 'https://h/m.run', updateNotes: '' })
    expect(seen).toEqual([stored])

    localStorage.clear()
    shell.answers.fetch_update_config = { download: { linux: { version: '3.0.2', url: 'https://h/m.run' } } }
    await runStartupUpdateCheck()
    window.removeEventListener(UPDATE_AVAILABLE_EVENT, listener)
    expect(seen).toHaveLength(1)
    expect(localStorage.getItem(UPDATE_INFO_KEY)).toBeNull()
  })

  it('a stored offer counts for a day and only when complete', () => {
    const now = Date.now()
    const store = (record: object) => localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(record))
    const offer = { hasUpdate: true, latestVersion: '3.0.3', updateUrl: 'u', updateNotes: 'n', checkedAt: now - DAY + 1000 }
    store(offer)
    expect(readStoredOffer(now)).toEqual(offer)
    store({ ...offer, checkedAt: now - DAY })
    expect(readStoredOffer(now)).toBeNull()
    expect(localStorage.getItem(UPDATE_INFO_KEY)).not.toBeNull() // an old offer stays stored
    store({ ...offer, updateUrl: '' })
    expect(readStoredOffer(now)).toBeNull()
    localStorage.setItem(UPDATE_INFO_KEY, '{broken')
    expect(readStoredOffer(now)).toBeNull()
  })
})

describe('the expected version after an update', () => {
  it('a match clears the record; a mismatch keeps it for seven days', async () => {
    saveExpectedVersion('3.0.2')
    expect(await verifyExpectedVersion()).toEqual({
      isMatch: true,
      currentVersion: '3.0.2',
      expectedVersion: '3.0.2',
      message: '✅ 版本验证成功：当前版本 3.0.2 与目标版本 3.0.2 匹配',
    })
    expect(localStorage.getItem(EXPECTED_VERSION_KEY)).toBeNull()
    expect(await verifyExpectedVersion()).toEqual({ isMatch: true, currentVersion: '3.0.2', expectedVersion: null })

    saveExpectedVersion('3.0.3')
    const mismatch = await verifyExpectedVersion()
    expect(mismatch).toMatchObject({ isMatch: false, message: '⚠️ 版本不匹配：当前版本 3.0.2，期望版本 3.0.3。请确认更新是否成功安装。' })
    expect(getExpectedVersion()).toBe('3.0.3')
    expect(getExpectedVersion(Date.now() + 7 * DAY + 1000)).toBeNull()
    expect(localStorage.getItem(EXPECTED_VERSION_KEY)).toBeNull()
  })
})

describe('what About says when there is nothing to install', () => {
  it.each([
    [{ hasUpdate: false, currentVersion: '3.0.2', error: 'HTTP error! status: 502' }, '检查更新失败: HTTP error! status: 502', 'error'],
    [{ hasUpdate: false, currentVersion: '3.0.2', latestVersion: '3.0.2' }, '当前版本 3.0.2 已是最新版本', 'info'],
    [{ hasUpdate: false, currentVersion: '3.0.10', latestVersion: '3.0.9' }, '当前版本 3.0.10 高于最新版本 3.0.9', 'info'],
    [{ hasUpdate: false, currentVersion: '3.0.2', latestVersion: '3.0.2.0' }, '当前版本 3.0.2，最新版本 3.0.2.0（版本相同）', 'info'],
    [{ hasUpdate: false, currentVersion: '3.0.2' }, '当前已是最新版本', 'info'],
  ])('%j', (result, message, type) => {
    expect(manualCheckNotice(result)).toEqual({ message, type })
  })
})
