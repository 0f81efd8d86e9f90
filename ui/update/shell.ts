// The desktop shell's script bridge as the update path uses it: commands, the version query and
// the download progress event. Outside the shell every call here is refused with `NotInShellError`.
export interface ShellEvent {
  event: string
  payload: unknown
}

interface UpdateShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>>
}

export const PROGRESS_EVENT = 'update-download-progress'

export function inDesktopShell(): boolean {
  return typeof window !== 'undefined' && '__SHELL_INTERNALS__' in window
}

function bridge(): UpdateShellBridge {
  if (!inDesktopShell()) throw new Error('not inside the desktop shell')
  return (window as unknown as { __SHELL_INTERNALS__: UpdateShellBridge }).__SHELL_INTERNALS__
}

export function invokeShell(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return bridge().invoke(command, args)
}

export function listenShell(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>> {
  return bridge().listen(event, handler)
}
