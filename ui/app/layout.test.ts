import { describe, expect, it } from 'vitest'
import { detectLayout, type LayoutProbe } from './layout'

const desktop: LayoutProbe = {
  userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36',
  maxTouchPoints: 0,
  screenWidth: 1920,
  screenHeight: 1080,
  inDesktopShell: false,
}

describe('layout detection', () => {
  it.each<[string, Partial<LayoutProbe>, 'pc' | 'h5']>([
    ['desktop browser', {}, 'pc'],
    ['desktop shell, whatever the agent', { inDesktopShell: true, userAgent: 'Mozilla/5.0 (iPhone)' }, 'pc'],
    ['Android phone', { userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile' }, 'h5'],
    ['iPhone', { userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' }, 'h5'],
    ['OpenHarmony', { userAgent: 'Mozilla/5.0 (OpenHarmony 4.0)' }, 'h5'],
    ['iPad reporting a Mac agent', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', maxTouchPoints: 5, screenWidth: 1024, screenHeight: 1366 }, 'h5'],
    ['touch laptop with Windows', { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', maxTouchPoints: 10, screenWidth: 1366, screenHeight: 768 }, 'pc'],
    ['Mac without touch', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' }, 'pc'],
  ])('%s -> %s', (_label, probe, expected) => {
    expect(detectLayout({ ...desktop, ...probe })).toBe(expected)
  })
})
