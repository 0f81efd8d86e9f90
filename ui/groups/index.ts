// Groups in the interface: the creation dialog, the management panel beside a group chat and the
// join requests above its messages. Importing this module places them into the main frame.
import { registerFrameView } from '@/app/frameSlots'
import { closeSidePanel, registerSidePanel } from '@/app/sidePanels'
import { KitStore } from '@/chat-service'
import CreateGroupDialog from './CreateGroupDialog.vue'
import GroupPanel from './GroupPanel.vue'
import JoinRequests from './JoinRequests.vue'
import './groups.css'

registerFrameView('groupCreateDialog', CreateGroupDialog)
registerFrameView('chatAboveMessages', JoinRequests)
registerSidePanel('group', GroupPanel)

export { openCreateGroup } from './createGroup'

// The panel belongs to the conversation it was opened in.
let panelConversation: string | undefined
KitStore.watch('conversation', {
  currentConversationID: (id: string) => {
    if (panelConversation !== undefined && id !== panelConversation) closeSidePanel('group')
    panelConversation = id
  },
})
