// Interface start-up, in order. The start document has already installed the page-wide rules and
// shows its loading indicator until the application mounts. Only what the login page needs is
// loaded here: the signed-in frame comes with its route (router.ts), the update feature once the
// page is idle.
import { createApp } from 'vue'
import './styles/tokens.css'
import './styles/global.css'
import '@/kit/toast.css'
import App from './App.vue'
import { createAppRouter } from './router'
import { runStartupUpdateCheck } from './startupHooks'
import { clearServiceWorkersAndCaches, installConsoleFilter, whenIdle } from './startup'
import { replaySnapshotActions, restoreTypedFields, takeSnapshotActions, takeTypedFields } from './snapshotHandover'

const UPDATE_CHECK_IDLE_TIMEOUT_MS = 2000

clearServiceWorkersAndCaches()
installConsoleFilter()

// Mounting replaces the start document's loading indicator, or the login page's markup from the
// build. Only once the first page is known: the markup must give way to the page in one step.
const root = document.getElementById('app')!
const router = createAppRouter()
const app = createApp(App).use(router)
void router
  .isReady()
  .catch((error) => console.error('First page failed to load:', error))
  .then(() => {
    const typed = takeTypedFields(root)
    const pressed = takeSnapshotActions()
    app.mount(root)
    restoreTypedFields(root, typed)
    const page = root.querySelector('.login-page')
    if (page) replaySnapshotActions(page, pressed)
  })

// Not before the page has loaded: the update feature's code must not compete with the first page.
function loadUpdateFeature() {
  whenIdle(
    () =>
      void import('@/update')
        .then(() => runStartupUpdateCheck())
        .catch((error) => console.error('Update feature failed to load:', error)),
    UPDATE_CHECK_IDLE_TIMEOUT_MS,
  )
}
if (document.readyState === 'complete') loadUpdateFeature()
else window.addEventListener('load', loadUpdateFeature, { once: true })
