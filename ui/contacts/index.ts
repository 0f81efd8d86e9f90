// The contacts tab and the friend picker, placed into the main frame when this module loads.
import { registerFrameView } from '@/app/frameSlots'
import ContactsView from './ContactsView.vue'
import FriendPicker from './FriendPicker.vue'

registerFrameView('relationPane', ContactsView)
registerFrameView('friendPicker', FriendPicker)

export { pickFriends } from './friendPicker'
