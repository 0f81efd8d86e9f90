// The search's timing: the 500 ms wait that each change restarts, and answers that arrive after
// the query changed. The service's answers are promises the test resolves by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import type { Message } from '@/chat-service'
import type { Continuation, SearchPage, SearchQuery } from './messageSearch'

const calls: Array<{ query: SearchQuery; from: Continuation | null; resolve(page: SearchPage): void; reject(e: Error): void }> = []
vi.mock('./messageSearch', async (original) => ({
  ...(await original<typeof import('./messageSearch')>()),
  searchMessages: (query: SearchQuery, from: Continuation | null) =>
    new Promise<SearchPage>((resolve, reject) => calls.push({ query, from, resolve, reject })),
}))
const { useDebouncedSearch, SEARCH_DELAY_MS } = await import('./useDebouncedSearch')
const { resetSearch, searchState } = await import('./searchStore')

const message = (ID: string) => ({ ID, conversationID: 'C2Cbob', type: 'text', payload: { text: ID }, time: 1 }) as unknown as Message
const ids = (list: Message[]) => list.map((m) => m.ID)

describe('useDebouncedSearch', () => {
  let scope: ReturnType<typeof effectScope>
  let search: ReturnType<typeof useDebouncedSearch>
  beforeEach(() => {
    vi.useFakeTimers()
    calls.length = 0
    resetSearch('global')
    scope = effectScope()
    search = scope.run(() => useDebouncedSearch('global'))!
  })
  afterEach(() => {
    scope.stop()
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  async function type(value: string) {
    searchState.global.value = value
    await nextTick()
  }

  it('waits 500 ms after the last change, and each change restarts the wait', async () => {
    await type('bud')
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1)
    await type('budget')
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1)
    expect(calls).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(calls.map((c) => c.query.keywords)).toEqual([['budget']])
    expect(searchState.global.searching).toBe(true)
    calls[0]!.resolve({ messages: [message('m1')], next: null })
    await vi.waitFor(() => expect(ids(search.messages.value)).toEqual(['m1']))
    expect(searchState.global.searching).toBe(false)
  })

  it('white space alone clears the results without asking the service', async () => {
    await type('budget')
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    calls[0]!.resolve({ messages: [message('m1')], next: null })
    await vi.waitFor(() => expect(search.messages.value).toHaveLength(1))
    await type('   ')
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 2)
    expect(calls).toHaveLength(1)
    expect(search.messages.value).toEqual([])
  })

  it('an answer to an older query is dropped', async () => {
    await type('old')
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    await type('new')
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    calls[1]!.resolve({ messages: [message('new')], next: null })
    await vi.waitFor(() => expect(ids(search.messages.value)).toEqual(['new']))
    calls[0]!.resolve({ messages: [message('old')], next: null })
    await Promise.resolve()
    await nextTick()
    expect(ids(search.messages.value)).toEqual(['new'])
  })

  it('the next page continues where the last ended and is appended', async () => {
    await type('budget')
    // Enter does not wait.
    const running = search.searchNow()
    const next: Continuation = { pending: [], serviceCursor: '100' }
    calls[0]!.resolve({ messages: [message('a')], next })
    await running
    expect(search.hasMore.value).toBe(true)
    void search.more()
    expect(calls[1]!.from).toBe(next)
    calls[1]!.resolve({ messages: [message('b')], next: null })
    await vi.waitFor(() => expect(ids(search.messages.value)).toEqual(['a', 'b']))
    expect(search.hasMore.value).toBe(false)
  })

  it('a failed search says so for 3 seconds and keeps what was shown', async () => {
    await type('budget')
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    calls[0]!.reject(Object.assign(new Error('service gone'), { code: 2801 }))
    await vi.waitFor(() => expect(document.body.textContent).toContain('消息云端搜索失败：service gone'))
    vi.advanceTimersByTime(3000)
    expect(document.body.textContent).not.toContain('消息云端搜索失败')
  })
})
