import { afterEach, describe, expect, it, vi } from 'vitest'
import { showToast, toast } from './toast'

describe('message toast', () => {
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('stacks toasts in order and removes each after its duration', () => {
    vi.useFakeTimers()
    toast.success('a')
    showToast({ message: 'b', type: 'error', duration: 5000 })
    const items = () =>
      [...document.querySelectorAll<HTMLElement>('.kit-message-toast')].map((e) => `${e.dataset.kind}:${e.textContent}`)
    expect(items()).toEqual(['success:a', 'error:b'])
    // Every kind carries a drawn icon, never a font glyph.
    expect(document.querySelectorAll('.kit-message-toast__icon svg')).toHaveLength(2)
    vi.advanceTimersByTime(3000)
    expect(items()).toEqual(['error:b'])
    vi.advanceTimersByTime(2000)
    expect(items()).toEqual([])
  })

  it('shows markup as text', () => {
    toast.normal('<img src=x onerror=alert(1)>')
    expect(document.querySelector('img')).toBeNull()
  })
})
