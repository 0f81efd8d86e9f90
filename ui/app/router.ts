// Hash routes: the start page is always the login page; the main frame needs a session record.
import { createRouter, createWebHashHistory, type RouteLocationNormalized, type Router } from 'vue-router'
import { hasValidLoginInfo } from '@/session'
import Home from './Home.vue'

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
      { path: '/home', name: 'home', component: Home },
      { path: '/chat', name: 'chat', component: Home },
      { path: '/:unknown(.*)*', redirect: '/' },
    ],
  })
  router.beforeEach(guardRoute)
  return router
}
