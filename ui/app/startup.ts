// Steps of the interface start-up that do not need the application instance.

/**
 * A previous version may have left a service worker and cached files behind; they would serve
 * stale interface files, so every start removes them. Not awaited: nothing depends on it.
 */
export function clearServiceWorkersAndCaches(): void {
  void (async () => {
    try {
      const registrations = (await navigator.serviceWorker?.getRegistrations?.()) ?? []
      await Promise.all(registrations.map((registration) => registration.unregister()))
    } catch {
      // Service workers unavailable (custom scheme, private mode): nothing to clear.
    }
    try {
      if (typeof caches !== 'undefined') {
        const names = await caches.keys()
        await Promise.all(names.map((name) => caches.delete(name)))
      }
    } catch {
      // Cache storage unavailable: nothing to clear.
    }
  })()
}

/** Console lines of the chat engine that carry no information for anyone reading the console. */
export const NOISY_CONSOLE_FRAGMENTS: readonly string[] = [
  'CommercialConfig.isFeatureEnabled',
  'isFeatureEnabled decimalNumber',
  'isFeatureEnabled key:',
  'Channel.activityStatusChange',
  'readyState: undefined',
  // The desktop framework's notice that its built-in updater check failed (it is never used).
  'Could not check for updates',
]

function joinedText(args: unknown[]): string {
  return args
    .map((arg) => {
      if (typeof arg === 'string') return arg
      try {
        return JSON.stringify(arg) ?? String(arg)
      } catch {
        return String(arg)
      }
    })
    .join(' ')
}

/** Drops noisy log, info, debug and warn lines. Errors always get through. */
export function installConsoleFilter(target: Console = console): void {
  for (const level of ['log', 'info', 'debug', 'warn'] as const) {
    const original = target[level].bind(target)
    target[level] = (...args: unknown[]) => {
      const text = joinedText(args)
      if (NOISY_CONSOLE_FRAGMENTS.some((fragment) => text.includes(fragment))) return
      original(...args)
    }
  }
}

/** Runs `task` when the browser is idle, at the latest after `timeoutMs`. */
export function whenIdle(task: () => void, timeoutMs: number): void {
  if (typeof window.requestIdleCallback === 'function') {
    window.requestIdleCallback(() => task(), { timeout: timeoutMs })
  } else {
    setTimeout(task, timeoutMs)
  }
}
