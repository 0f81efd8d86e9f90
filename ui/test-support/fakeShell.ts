// A stand-in for the desktop shell's script bridge in interface tests: commands are answered by
// the test, and `emit` delivers an event to the page's listeners as the shell does.
export interface FakeShell {
  calls: Array<{ command: string; args?: Record<string, unknown> }>
  /** Answers for commands; a function is called with the arguments, a thrown value rejects. */
  answers: Record<string, unknown | ((args?: Record<string, unknown>) => unknown)>
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  remove(): void
}

export function installFakeShell(): FakeShell {
  const listeners = new Map<number, { event: string; handler: (e: { event: string; payload: unknown }) => void }>()
  let nextId = 1
  const fake: FakeShell = {
    calls: [],
    answers: {},
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload })
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length
    },
    remove() {
      delete (window as unknown as Record<string, unknown>).__SHELL_INTERNALS__
    },
  }
  const bridge = {
    async invoke(command: string, args?: Record<string, unknown>) {
      fake.calls.push({ command, args })
      if (!(command in fake.answers)) throw `command ${command} not found`
      const answer = fake.answers[command]
      return typeof answer === 'function' ? await (answer as (a?: Record<string, unknown>) => unknown)(args) : answer
    },
    async listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      const id = nextId++
      listeners.set(id, { event, handler })
      return async () => void listeners.delete(id)
    },
  }
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: bridge, configurable: true, writable: true })
  return fake
}
