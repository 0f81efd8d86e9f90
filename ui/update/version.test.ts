import { describe, expect, it } from 'vitest'
import { compareVersions, detectPlatform, pickNotes, pickPlatformEntry, repairUpdateUrl } from './version'

describe('compareVersions', () => {
  it.each([
    ['3.0.2', '3.0.10', -1], // numbers, not text order
    ['3.0.10', '3.0.2', 1],
    ['3.0.2', '3.0.2.0', 0], // a missing part counts as 0
    ['3.0.2', '3.0.1', 1],
    ['3.1', '3.0.9', 1],
    ['3.0.x', '3.0.0', 0], // a part that is not a number counts as 0
    ['', '0', 0],
    ['10.0.0', '9.99.99', 1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected)
  })
})

describe('detectPlatform', () => {
  const linuxShell = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15'
  it.each([
    [null, 'windows'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0', platform: 'Win32' }, 'windows'],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) Safari/605', platform: 'MacIntel' }, 'macos'],
    [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', platform: 'iPhone' }, 'ios'],
    [{ userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', platform: 'iPad' }, 'ios'],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', platform: 'Linux armv8l' }, 'android'],
    [{ userAgent: linuxShell, platform: 'Linux x86_64' }, 'linux'],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', platform: 'Linux x86_64' }, 'linux'],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', platform: '' }, 'linux'],
    [{ userAgent: 'SomethingElse/1.0', platform: '' }, 'windows'],
  ])('%j reads the %s entry', (hints, expected) => {
    expect(detectPlatform(hints)).toBe(expected)
  })
})

describe('reading the document', () => {
  const download = {
    windows: { version: '3.0.10', url: 'https://h/w.exe' },
    linux: { version: '3.0.3', url: 'https://h/m.run' },
    ios: { version: '3.0.4', appStoreUrl: 'https://apps.example/m', url: 'https://ignored' },
    macos: { version: '', url: 'https://h/m.dmg' },
  }
  it.each([
    ['windows', { version: '3.0.10', url: 'https://h/w.exe' }],
    ['linux', { version: '3.0.3', url: 'https://h/m.run' }],
    ['ios', { version: '3.0.4', url: 'https://apps.example/m' }],
    ['macos', { version: undefined, url: 'https://h/m.dmg' }],
    ['android', {}],
  ] as const)('the %s entry', (platform, expected) => {
    expect(pickPlatformEntry(download, platform)).toEqual(expected)
  })

  it.each([
    ['example.com/m.run', 'https://example.com/m.run'],
    ['ttps://example.com/m.run', 'https://example.com/m.run'],
    ['http://example.com/m.run', 'http://example.com/m.run'],
    [undefined, undefined],
  ])('repairs %s', (url, expected) => {
    expect(repairUpdateUrl(url)).toBe(expected)
  })

  it.each([
    [{ updateNotes: { zh: '修复', en: 'Fixes' } }, 'zh-CN', '修复'],
    [{ updateNotes: { zh: '修复', en: 'Fixes' } }, 'en-US', 'Fixes'],
    [{ update_notes: { zh: '旧字段' } }, 'zh', '旧字段'],
    [{ updateNotes: { zh: '新' }, update_notes: { zh: '旧' } }, 'zh', '新'],
    [{ updateNotes: { zh: '只有中文' } }, 'en', ''],
    [{}, 'zh', ''],
  ])('notes of %j for %s', (document, language, expected) => {
    expect(pickNotes(document, language)).toBe(expected)
  })
})
