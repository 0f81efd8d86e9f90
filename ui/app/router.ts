// Hash routes: the start page is always the login page; the main frame needs a session record.
import { createRouter, createWebHashHistory, type RouteLocationNormalized, type Router } from 'vue-router'
import { hasValidLoginInfo } from '@/session'

// The signed-in frame with every feature it places: one shared load for both of its routes.
const loadFrame = () => import('./frame').then((frame) => frame.Home)

/** Where every navigation to a page that needs a session goes without one. */
export function guardRoute(to: RouteLocationNormalized): true | { name: 'login' } {
  if (to.name === 'login') return true
  return hasValidLoginInfo() ? true : { name: 'login' }
}

export function createAppRouter(): Router {
  const router = createRouter({
    history: createWebHashHistory(),
    routes: [
      // Loaded on first use: a stored session skips it altogether.
      { path: '/', name: 'login', component: () => import('@/login/Login.vue') },
      { path: '/home', name: 'home', component: loadFrame },
      { path: '/chat', name: 'chat', component: loadFrame },
      { path: '/:unknown(.*)*', redirect: '/' },
    ],
  })
  router.beforeEach(guardRoute)
  return router
}
