// Downloading and starting an installer through the shell, then ending the program so that the
// installer can replace it. Every function answers with a record and never rejects.
import { t } from '@/i18n'
import { saveExpectedVersion } from './check'
import { PROGRESS_EVENT, inDesktopShell, invokeShell, listenShell } from './shell'

export type Outcome<T = object> = ({ success: true } & T) | { success: false; error: string }

const RESTART_DELAY_MS = 1000

function messageOf(error: unknown): string | undefined {
  return error instanceof Error && error.message ? error.message : undefined
}

function notInShell(): { success: false; error: string } {
  return { success: false, error: t('Update.notInShell') }
}

/**
 * A payload above 100 is a byte count (the server sent no length): show half-way until the end
 * rather than a number that means nothing as a percentage.
 */
export function progressFromPayload(payload: unknown): number {
  const value = Number(payload)
  if (!Number.isFinite(value)) return 0
  return value > 100 ? 50 : value
}

export async function downloadUpdate(
  url: string,
  onProgress?: (percent: number) => void,
): Promise<Outcome<{ filePath: string }>> {
  if (!inDesktopShell()) return notInShell()
  let unlisten: (() => Promise<void>) | null = null
  const stopListening = async () => {
    const stop = unlisten
    unlisten = null
    if (stop) await stop().catch(() => undefined)
  }
  try {
    if (onProgress) unlisten = await listenShell(PROGRESS_EVENT, (event) => onProgress(progressFromPayload(event.payload)))
    const filePath = await invokeShell('download_update_file', { url })
    onProgress?.(100)
    await stopListening()
    return { success: true, filePath: String(filePath) }
  } catch (error) {
    await stopListening()
    console.error('Download update failed:', error)
    return { success: false, error: messageOf(error) ?? t('Update.downloadFailedPlain') }
  }
}

export async function installUpdate(filePath: string): Promise<Outcome<{ appPath?: string }>> {
  if (!inDesktopShell()) return notInShell()
  try {
    const result = await invokeShell('install_update_file', { filePath })
    return { success: true, appPath: typeof result === 'string' && result ? result : undefined }
  } catch (error) {
    console.error('Install update failed:', error)
    return { success: false, error: messageOf(error) ?? t('Update.installFailedPlain') }
  }
}

export async function restartApp(): Promise<Outcome> {
  if (!inDesktopShell()) return notInShell()
  try {
    await invokeShell('restart_app')
    return { success: true }
  } catch (error) {
    console.error('Restart app failed:', error)
    return { success: false, error: messageOf(error) ?? t('Update.restartFailed') }
  }
}

export async function downloadAndInstallUpdate(
  url: string,
  expectedVersion: string | undefined,
  onProgress?: (percent: number) => void,
): Promise<Outcome> {
  if (!inDesktopShell()) return notInShell()
  try {
    const download = await downloadUpdate(url, onProgress)
    if (!download.success || !download.filePath) {
      return { success: false, error: (!download.success && download.error) || t('Update.downloadFailedShort') }
    }
    const install = await installUpdate(download.filePath)
    if (!install.success) return { success: false, error: install.error || t('Update.installFailedShort') }
    if (expectedVersion) saveExpectedVersion(expectedVersion)
    await new Promise((resolve) => setTimeout(resolve, RESTART_DELAY_MS))
    const restart = await restartApp()
    if (!restart.success) console.warn('The automatic restart failed; please restart the program by hand:', restart.error)
    return { success: true }
  } catch (error) {
    return { success: false, error: messageOf(error) ?? t('Update.updateFailed') }
  }
}
