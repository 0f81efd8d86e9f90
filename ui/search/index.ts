// Message search: the global search above the conversation list and the search panel of one
// conversation. Importing this module places both into the main frame.
import { registerFrameView } from '@/app/frameSlots'
import { closeSidePanel, registerSidePanel } from '@/app/sidePanels'
import { lazyView } from '@/app/lazyView'
import { KitStore } from '@/chat-service'
import GlobalSearch from './GlobalSearch.vue'
import SearchToolbarButton from './SearchToolbarButton.vue'

registerFrameView('globalSearch', GlobalSearch)
registerFrameView('chatToolbar', SearchToolbarButton)
registerSidePanel('search', lazyView(() => import('./ConversationSearchPanel.vue')))

// The search panel belongs to the conversation it was opened in, also while the chat view is
// away (no conversation open, or another tab).
let searchedConversation: string | undefined
KitStore.watch('conversation', {
  currentConversationID: (id: string) => {
    if (searchedConversation !== undefined && id !== searchedConversation) closeSidePanel('search')
    searchedConversation = id
  },
})
