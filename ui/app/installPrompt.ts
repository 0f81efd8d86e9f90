// The browser's deferred install prompt. The application root holds it from start so the
// home-screen bar can offer "添加" whenever it shows.
import { shallowRef } from 'vue'

export interface BeforeInstallPromptEvent extends Event {
  prompt(): Promise<void>
  readonly userChoice: Promise<{ outcome: 'accepted' | 'dismissed'; platform?: string }>
}

export const heldInstallPrompt = shallowRef<BeforeInstallPromptEvent | null>(null)

function hold(event: Event) {
  // Suppress the browser's own prompt; the bar offers it when the user asks.
  event.preventDefault()
  heldInstallPrompt.value = event as BeforeInstallPromptEvent
}

/** Starts holding install prompts; returns the function that stops it. */
export function holdInstallPrompts(): () => void {
  window.addEventListener('beforeinstallprompt', hold)
  return () => window.removeEventListener('beforeinstallprompt', hold)
}
