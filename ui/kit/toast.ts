// The chat kit's message toast: short notices stacked downwards from 20 px below the top of the
// window. Plain DOM so it works from any module (services, composables) without a component tree.
import { h, render, type Component } from 'vue'
import { CircleCheck, CircleX, Info, TriangleAlert } from '@lucide/vue'

export type ToastKind = 'success' | 'warning' | 'error' | 'normal'

export interface ToastOptions {
  message: string
  type?: ToastKind
  /** Milliseconds until the toast leaves; 3000 unless a screen says otherwise. */
  duration?: number
}

const STACK_ID = 'kit-message-toast-stack'
const ICONS: Record<ToastKind, Component> = { success: CircleCheck, warning: TriangleAlert, error: CircleX, normal: Info }

function stack(): HTMLElement {
  let el = document.getElementById(STACK_ID)
  if (!el) {
    el = document.createElement('div')
    el.id = STACK_ID
    el.className = 'kit-message-toast-stack'
    el.setAttribute('role', 'status')
    el.setAttribute('aria-live', 'polite')
    document.body.appendChild(el)
  }
  return el
}

/** Shows a toast and returns a function that closes it early. */
export function showToast(options: ToastOptions | string): () => void {
  const { message, type = 'normal', duration = 3000 } =
    typeof options === 'string' ? { message: options } : options
  const item = document.createElement('div')
  item.className = `kit-message-toast kit-message-toast--${type}`
  item.dataset.kind = type
  const icon = document.createElement('span')
  icon.className = 'kit-message-toast__icon'
  icon.setAttribute('aria-hidden', 'true')
  render(h(ICONS[type], { size: 18 }), icon)
  const text = document.createElement('span')
  text.className = 'kit-message-toast__text'
  text.textContent = message // never HTML: messages may carry server or user text
  item.append(icon, text)
  stack().appendChild(item)
  let closed = false
  const close = () => {
    if (closed) return
    closed = true
    item.remove()
  }
  window.setTimeout(close, duration)
  return close
}

export const toast = {
  success: (message: string, duration?: number) => showToast({ message, type: 'success', duration }),
  warning: (message: string, duration?: number) => showToast({ message, type: 'warning', duration }),
  error: (message: string, duration?: number) => showToast({ message, type: 'error', duration }),
  normal: (message: string, duration?: number) => showToast({ message, type: 'normal', duration }),
}
