// Groups in the interface: the creation dialog, the management panel beside a group chat and the
// join requests above its messages. Importing this module places them into the main frame.
import { registerFrameView } from '@/app/frameSlots'
import { closeSidePanel, registerSidePanel } from '@/app/sidePanels'
import { lazyView } from '@/app/lazyView'
import { KitStore } from '@/chat-service'
import { openDialog } from './createGroup'
import './groups.css'

// Each view loads when it is first shown.
registerFrameView(
  'groupCreateDialog',
  lazyView(
    () => import('./CreateGroupDialog.vue'),
    () => openDialog.value !== null,
  ),
)
registerFrameView('chatAboveMessages', lazyView(() => import('./JoinRequests.vue')))
registerSidePanel('group', lazyView(() => import('./GroupPanel.vue')))

export { openCreateGroup } from './createGroup'

// The panel belongs to the conversation it was opened in.
let panelConversation: string | undefined
KitStore.watch('conversation', {
  currentConversationID: (id: string) => {
    if (panelConversation !== undefined && id !== panelConversation) closeSidePanel('group')
    panelConversation = id
  },
})
