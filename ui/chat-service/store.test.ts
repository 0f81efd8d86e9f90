import { describe, expect, it, vi } from 'vitest'
import { ChatStore } from './store'

describe('store', () => {
  it('runs a watcher at once and on each update, and stops after unwatch', () => {
    const store = new ChatStore()
    const seen: string[] = []
    const handler = (v: string) => seen.push(v)
    store.watch('conversation', { currentConversationID: handler })
    store.update('conversation', 'currentConversationID', 'C2Cbob')
    store.unwatch('conversation', { currentConversationID: handler })
    store.update('conversation', 'currentConversationID', 'C2Camy')
    expect(seen).toEqual(['', 'C2Cbob'])
    expect(store.getData('conversation', 'currentConversationID')).toBe('C2Camy')
  })

  it('keeps notifying the other watchers when one throws', () => {
    const store = new ChatStore()
    const good = vi.fn()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    store.watch('custom', { k: () => { throw new Error('boom') } } as never)
    store.watch('custom', { k: good } as never)
    store.update('custom', 'k' as never, 1 as never)
    expect(good).toHaveBeenLastCalledWith(1)
  })
})
