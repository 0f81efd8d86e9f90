import { describe, expect, it } from 'vitest'
import { latestButtonShown, type ListPosition } from './latestButton'

const atNewest: ListPosition = { spaceBelow: 0, viewportSize: 500, loadedCount: 20, newestLoadedTime: 100, lastMessageTime: 100 }

describe('the back-to-latest button', () => {
  const cases: Array<[string, Partial<ListPosition>, boolean]> = [
    ['at the newest message', {}, false],
    ['a little way up', { spaceBelow: 900 }, false],
    ['more than two screens up', { spaceBelow: 1001 }, true],
    ['the newest message not loaded (opened at a search hit)', { newestLoadedTime: 90 }, true],
    ['an emptied conversation that still names its last message', { loadedCount: 0, newestLoadedTime: 0 }, false],
    ['a short conversation measured before the list was laid out', { spaceBelow: 120, viewportSize: 0 }, false],
    ['a conversation without a last message', { lastMessageTime: 0 }, false],
  ]
  it.each(cases)('%s', (_name, change, shown) => {
    expect(latestButtonShown({ ...atNewest, ...change })).toBe(shown)
  })
})
