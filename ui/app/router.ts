// Hash routes: the start page is always the login page; the main frame needs a session record.
import { createRouter, createWebHashHistory, type RouteLocationNormalized, type Router } from 'vue-router'
import Login from '@/login/Login.vue'
import { hasValidLoginInfo } from '@/session'

// The signed-in frame with every feature it places: one shared load for both of its routes.
const loadFrame = () => import('./frame').then((frame) => frame.Home)

/**
 * Where every navigation to a page that needs a session goes without one. With a stored session
 * the login page itself resumes into the chat, before it is drawn: the desktop program opens the
 * start address, and a signed-in user must not see the form come and go.
 */
export function guardRoute(to: RouteLocationNormalized): true | { name: 'login' | 'chat' } {
  if (to.name === 'login') return hasValidLoginInfo() ? { name: 'chat' } : true
  return hasValidLoginInfo() ? true : { name: 'login' }
}

export function createAppRouter(): Router {
  const router = createRouter({
    history: createWebHashHistory(),
    routes: [
      // The start page comes with the application's own file: no second round of loading before
      // the form can be drawn. It is small; what it opens (the policy texts) loads on demand.
      { path: '/', name: 'login', component: Login },
      { path: '/home', name: 'home', component: loadFrame },
      { path: '/chat', name: 'chat', component: loadFrame },
      { path: '/:unknown(.*)*', redirect: '/' },
    ],
  })
  router.beforeEach(guardRoute)
  return router
}
