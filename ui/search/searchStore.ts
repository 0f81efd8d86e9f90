// The search store: per search ("global" above the conversation list, "conversation" in the side
// panel) what was typed, whether a search runs, the chosen type and time; and whether the panel
// of the conversation search is open.
import { computed, reactive } from 'vue'
import { openSidePanelKind } from '@/app/sidePanels'
import { CONVERSATION_TYPE_TABS, GLOBAL_TYPE_TABS, type MessageTypeKey, type TimeChoice } from './filters'

export type SearchKind = 'global' | 'conversation'

export interface SearchState {
  value: string
  searching: boolean
  messageType: MessageTypeKey
  time: TimeChoice
}

function initial(kind: SearchKind): SearchState {
  return {
    value: '',
    searching: false,
    messageType: (kind === 'global' ? GLOBAL_TYPE_TABS : CONVERSATION_TYPE_TABS)[0]!,
    time: { key: 'all', range: null },
  }
}

export const searchState = reactive<Record<SearchKind, SearchState>>({
  global: initial('global'),
  conversation: initial('conversation'),
})

export const isShowInConversationSearch = computed(() => openSidePanelKind.value === 'search')

/** Back to an empty box with the default filters. */
export function resetSearch(kind: SearchKind): void {
  Object.assign(searchState[kind], initial(kind))
}
