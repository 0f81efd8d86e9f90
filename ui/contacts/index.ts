// The contacts tab and the friend picker, placed into the main frame when this module loads. Their
// code (with the name sorting by pinyin) loads when the tab or a pick is first opened.
import { registerFrameView } from '@/app/frameSlots'
import { lazyView } from '@/app/lazyView'
import { openPick } from './friendPicker'

registerFrameView('relationPane', lazyView(() => import('./ContactsView.vue')))
registerFrameView(
  'friendPicker',
  lazyView(
    () => import('./FriendPicker.vue'),
    () => openPick.value !== null,
  ),
)

export { pickFriends } from './friendPicker'
