// The login page as markup, rendered once at build time into the start document, so that a
// browser or the desktop program can paint the form before the interface's script has run. The
// application replaces it with the live page when it mounts (app/main.ts).
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { createMemoryHistory, createRouter } from 'vue-router'
import Login from './Login.vue'

export async function renderLoginSnapshot(): Promise<string> {
  // The form asks for the router; nothing is navigated while rendering.
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: Login }] })
  const app = createSSRApp({ render: () => h(Login, { language: 'zh' }) })
  app.use(router)
  await router.push('/')
  await router.isReady()
  return renderToString(app)
}
