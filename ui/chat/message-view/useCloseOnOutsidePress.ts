// A popup of the message view that closes when the pointer is pressed anywhere outside it.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function useCloseOnOutsidePress(el: Ref<HTMLElement | null>, close: () => void): void {
  function onOutside(event: MouseEvent) {
    if (!el.value?.contains(event.target as Node)) close()
  }
  // From the next task on: the press that opened the popup is still on its way.
  onMounted(() => window.setTimeout(() => document.addEventListener('mousedown', onOutside, true), 0))
  onBeforeUnmount(() => document.removeEventListener('mousedown', onOutside, true))
}
