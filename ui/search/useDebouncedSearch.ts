// Searching as the reader types: every change of keywords, type or time starts the search 500 ms
// later, and a further change restarts the wait.
import { computed, onScopeDispose, watch, type Ref } from 'vue'
import { splitKeywords } from './keywords'
import type { MessageTypeKey } from './filters'
import type { ScanLimits, SearchQuery } from './messageSearch'
import { searchState, type SearchKind } from './searchStore'
import { useSearchPages } from './useSearchPages'

export const SEARCH_DELAY_MS = 500

export interface DebouncedSearchOptions {
  conversationID?: Ref<string>
  /** Types listed whole, keywords or not: pictures and videos carry no text to match. */
  browseTypes?: readonly MessageTypeKey[]
  limits?: ScanLimits
}

export function useDebouncedSearch(kind: SearchKind, options: DebouncedSearchOptions = {}) {
  const state = searchState[kind]
  const pages = useSearchPages(options.limits)
  const keywords = computed(() => splitKeywords(state.value))
  const browse = computed(() => options.browseTypes?.includes(state.messageType) ?? false)
  const query = computed<SearchQuery>(() => ({
    keywords: browse.value ? [] : keywords.value,
    browse: browse.value,
    type: state.messageType,
    time: { key: state.time.key, range: state.time.range ? { ...state.time.range } : null },
    conversationID: options.conversationID?.value ?? '',
  }))

  let timer: ReturnType<typeof setTimeout> | undefined
  watch(
    () => JSON.stringify(query.value),
    () => {
      clearTimeout(timer)
      if (query.value.keywords.length === 0 && !browse.value) {
        state.searching = false
        void pages.start(query.value)
        return
      }
      state.searching = true
      timer = setTimeout(async () => {
        await pages.start(query.value)
        state.searching = false
      }, SEARCH_DELAY_MS)
    },
    // At once as well: a view that comes back (the phone's message tab) shows what its box holds.
    { immediate: true },
  )
  onScopeDispose(() => clearTimeout(timer))

  /** Enter: search at once instead of waiting. */
  async function searchNow() {
    clearTimeout(timer)
    if (query.value.keywords.length === 0 && !browse.value) return
    state.searching = true
    await pages.start(query.value)
    state.searching = false
  }

  return { ...pages, keywords, query, searchNow }
}
