// Saving chat files: through the desktop shell's save dialog when the interface runs inside it, or
// through an ordinary browser download otherwise. Message renderers and actions call
// `downloadChatFile` and nothing else.
import { toast } from '@/kit/toast'
import { t } from '@/i18n'

interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
}

declare global {
  interface Window {
    __SHELL_INTERNALS__?: ShellBridge
  }
}

/** Marks a save the user cancelled in the dialog; it is never shown. */
export class DownloadCancelledError extends Error {
  constructor() {
    super('USER_CANCELLED')
    this.name = 'DownloadCancelledError'
  }
}

export function isDesktopHost(): boolean {
  return typeof window !== 'undefined' && '__SHELL_INTERNALS__' in window
}

const UNSAFE_NAME_CHARS = /[\\/:*?"<>|]/g

export function sanitizeDownloadName(name: string): string {
  const trimmed = (name ?? '').trim()
  if (!trimmed) return `download_${Date.now()}`
  return trimmed.replace(UNSAFE_NAME_CHARS, '_')
}

export function savedNotice(path: string | null | undefined, fallback: string): string {
  if (!path) return fallback
  const segment = path.split(/[/\\]/).filter(Boolean).pop()
  return segment ? t('KitChat.savedTo', { name: segment }) : fallback
}

export function fileNameFromUrl(url: string, fallback = 'download'): string {
  try {
    const segment = new URL(url).pathname.split('/').pop() ?? ''
    const decoded = decodeURIComponent(segment)
    return decoded || fallback
  } catch {
    return fallback
  }
}

export async function saveInBrowser(url: string, name: string): Promise<void> {
  const response = await fetch(url, {
    mode: 'cors',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  })
  if (!response.ok) throw new Error(`HTTP ${response.status}`)
  const blob = await response.blob()
  const objectUrl = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = objectUrl
  link.download = name
  link.style.display = 'none'
  document.body.appendChild(link)
  try {
    link.click()
  } finally {
    link.remove()
    URL.revokeObjectURL(objectUrl)
  }
}

export interface DownloadOptions {
  successMessage?: string
}

export async function downloadChatFile(
  url: string,
  name: string,
  options: DownloadOptions = {},
): Promise<void> {
  if (!url) throw new Error(t('KitChat.downloadUrlInvalid'))
  const fileName = sanitizeDownloadName(name)
  try {
    if (isDesktopHost()) {
      const saved = await window.__SHELL_INTERNALS__!.invoke('save_chat_file_download', {
        url,
        fileName,
      })
      if (saved === null || saved === undefined) throw new DownloadCancelledError()
      toast.success(options.successMessage ?? savedNotice(String(saved), t('KitChat.fileSaved')))
    } else {
      await saveInBrowser(url, fileName)
      toast.success(options.successMessage ?? t('KitChat.downloadStarted'))
    }
  } catch (error) {
    if (error instanceof DownloadCancelledError) return
    toast.error(error instanceof Error ? error.message : t('KitChat.downloadFailed'))
    throw error
  }
}
