import { onScopeDispose, ref } from 'vue'
import type { IdentitySwitchState } from './identityHooks'

/** Switches shorter than this show nothing; longer ones show the overlay until they end. */
export const SWITCH_OVERLAY_DELAY_MS = 300

export function useIdentitySwitchOverlay() {
  const shown = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined

  function cancel() {
    clearTimeout(timer)
    timer = undefined
  }

  function onSwitchState(state: IdentitySwitchState) {
    if (state.switching) {
      if (state.silent || shown.value || timer !== undefined) return
      timer = setTimeout(() => {
        timer = undefined
        shown.value = true
      }, SWITCH_OVERLAY_DELAY_MS)
    } else {
      cancel()
      shown.value = false
    }
  }

  onScopeDispose(cancel)
  return { shown, onSwitchState, cancel }
}
