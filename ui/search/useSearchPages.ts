// One search's pages: runs a query, appends further pages, and drops answers that arrive after
// the query changed (the reader typed on while the service was still answering).
import { computed, ref, shallowRef } from 'vue'
import type { Message } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { DEFAULT_LIMITS, searchMessages, type Continuation, type ScanLimits, type SearchQuery } from './messageSearch'

export const SEARCH_FAILED_TOAST_MS = 3000

export function useSearchPages(limits: ScanLimits = DEFAULT_LIMITS) {
  const messages = shallowRef<Message[]>([])
  const next = shallowRef<Continuation | null>(null)
  const hasMore = computed(() => next.value !== null)
  const loading = ref(false)
  /** A search has answered for the current query (an empty answer shows the no-results text). */
  const answered = ref(false)
  let query: SearchQuery | null = null
  let generation = 0

  async function load(forQuery: SearchQuery, from: Continuation | null) {
    const mine = ++generation
    loading.value = true
    try {
      const page = await searchMessages(forQuery, from, limits)
      if (mine !== generation) return
      messages.value = from ? [...messages.value, ...page.messages] : page.messages
      next.value = page.next
      answered.value = true
    } catch (error) {
      if (mine !== generation) return
      const message = (error as { message?: unknown })?.message
      toast.error(`${t('KitSearch.failed')}${typeof message === 'string' ? message : String(error)}`, SEARCH_FAILED_TOAST_MS)
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  return {
    messages,
    hasMore,
    loading,
    answered,
    /** Starts afresh; no keywords clears the results without asking the service. */
    start(nextQuery: SearchQuery) {
      query = nextQuery
      next.value = null
      answered.value = false
      if (nextQuery.keywords.length === 0 && !nextQuery.browse) {
        generation++
        messages.value = []
        loading.value = false
        return Promise.resolve()
      }
      messages.value = []
      return load(nextQuery, null)
    },
    more() {
      if (!query || !next.value || loading.value) return Promise.resolve()
      return load(query, next.value)
    },
    clear() {
      query = null
      generation++
      messages.value = []
      next.value = null
      loading.value = false
      answered.value = false
    },
  }
}
