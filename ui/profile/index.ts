// The profile view and account settings: placed into the frame when this module loads.
import { defineComponent, h } from 'vue'
import { registerFrameView } from '@/app/frameSlots'
import './form.css'
import Profile from './Profile.vue'
import SettingsMenuSlot from './SettingsMenuSlot.vue'

registerFrameView('profileSummary', defineComponent({ name: 'ProfileSummaryView', render: () => h(Profile, { displayType: 'profile' }) }))
registerFrameView('settingsMenu', SettingsMenuSlot)
registerFrameView('profilePane', defineComponent({ name: 'ProfilePane', render: () => h(Profile, { displayType: 'all' }) }))

export { Profile }
