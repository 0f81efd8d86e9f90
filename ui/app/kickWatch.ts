// The watch for a forced sign-out by the chat service. Installed once, the first time the frame
// mounts, and kept for the page's life: the service's "kicked out" value stays set until the next
// sign-in completes, so a watch begun again on a later mount would see the old reason at once and
// sign the user out a second time.
import type { Router } from 'vue-router'
import { signOutKicked } from '@/session'
import { watchKickedOut } from './chatBridge'

let watching = false

export function watchKicksOnce(router: Router): void {
  if (watching) return
  watching = true
  watchKickedOut((reason) => {
    if (reason) signOutKicked(router, reason)
  })
}
