// Interface start-up, in order. The start document has already installed the page-wide rules and
// shows its loading indicator until the application mounts.
import { createApp } from 'vue'
import './styles/tokens.css'
import './styles/global.css'
import '@/kit/toast.css'
import App from './App.vue'
// Features that place their views into the frame.
import '@/search'
import '@/profile'
import '@/update'
import '@/contacts'
import '@/groups'
import { createAppRouter } from './router'
import { runChatKitStartup, runStartupUpdateCheck } from './startupHooks'
import { clearServiceWorkersAndCaches, installConsoleFilter, installMessageCipherOnWindow, whenIdle } from './startup'

const CHAT_KIT_IDLE_TIMEOUT_MS = 100
const UPDATE_CHECK_IDLE_TIMEOUT_MS = 2000

clearServiceWorkersAndCaches()
installMessageCipherOnWindow()
installConsoleFilter()

// Mounting replaces the start document's loading indicator.
createApp(App).use(createAppRouter()).mount('#app')

whenIdle(() => void runChatKitStartup(), CHAT_KIT_IDLE_TIMEOUT_MS)
whenIdle(() => void runStartupUpdateCheck(), UPDATE_CHECK_IDLE_TIMEOUT_MS)
