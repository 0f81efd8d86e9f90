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
    const items = () => [...document.querySelectorAll('.kit-message-toast')].map((e) => e.textContent)
    expect(items()).toEqual(['✓a', '✕b'])
    vi.advanceTimersByTime(3000)
    expect(items()).toEqual(['✕b'])
    vi.advanceTimersByTime(2000)
    expect(items()).toEqual([])
  })

  it('shows markup as text', () => {
    toast.normal('<img src=x onerror=alert(1)>')
    expect(document.querySelector('img')).toBeNull()
  })
})
