// Message search: the global search above the conversation list and the search panel of one
// conversation. Importing this module places both into the main frame.
import { registerFrameView } from '@/app/frameSlots'
import { registerSidePanel } from '@/app/sidePanels'
import ConversationSearchPanel from './ConversationSearchPanel.vue'
import GlobalSearch from './GlobalSearch.vue'
import SearchToolbarButton from './SearchToolbarButton.vue'

registerFrameView('globalSearch', GlobalSearch)
registerFrameView('chatToolbar', SearchToolbarButton)
registerSidePanel('search', ConversationSearchPanel)
