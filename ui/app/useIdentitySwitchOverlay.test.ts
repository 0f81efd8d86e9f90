import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { useIdentitySwitchOverlay } from './useIdentitySwitchOverlay'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function overlay() {
  return effectScope().run(() => useIdentitySwitchOverlay())!
}

describe('identity switch overlay', () => {
  it('never shows for a switch that ends within 300 ms', () => {
    const o = overlay()
    o.onSwitchState({ switching: true, silent: false })
    vi.advanceTimersByTime(299)
    o.onSwitchState({ switching: false, silent: false })
    vi.advanceTimersByTime(1000)
    expect(o.shown.value).toBe(false)
  })

  it('shows after 300 ms and stays until the switch ends', () => {
    const o = overlay()
    o.onSwitchState({ switching: true, silent: false })
    vi.advanceTimersByTime(300)
    expect(o.shown.value).toBe(true)
    vi.advanceTimersByTime(5000)
    expect(o.shown.value).toBe(true)
    o.onSwitchState({ switching: false, silent: false })
    expect(o.shown.value).toBe(false)
  })

  it('ignores silent switches, and a second start does not restart the wait', () => {
    const o = overlay()
    o.onSwitchState({ switching: true, silent: true })
    vi.advanceTimersByTime(1000)
    expect(o.shown.value).toBe(false)
    o.onSwitchState({ switching: true, silent: false })
    vi.advanceTimersByTime(200)
    o.onSwitchState({ switching: true, silent: false })
    vi.advanceTimersByTime(100)
    expect(o.shown.value).toBe(true)
  })
})
