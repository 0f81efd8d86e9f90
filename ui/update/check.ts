// The update check: the running version, the update document (through the shell, or with the
// interface's own request), the stored offer that the dialogs restore, and the version an update
// was meant to install.
import { settings } from '@/settings'
import packageInfo from '../package.json'
import { inDesktopShell, invokeShell } from './shell'
import { compareVersions, detectPlatform, isRecord, pickNotes, pickPlatformEntry, repairUpdateUrl } from './version'
import { t } from '@/i18n'

export const UPDATE_INFO_KEY = 'morvalen_update_info'
export const EXPECTED_VERSION_KEY = 'morvalen_expected_version'
export const UPDATE_AVAILABLE_EVENT = 'morvalen:update-available'

/** The version shown before the real one is known, and when it cannot be read. */
export const FALLBACK_VERSION = '3.0.1'
const OFFER_LIFETIME_MS = 24 * 60 * 60 * 1000
const EXPECTED_VERSION_LIFETIME_MS = 604_800_000

export type UpdateConfig = Record<string, unknown> & { download?: unknown }

/** Success carries `config` and the versions; failure carries `error`. */
export interface UpdateCheckResult {
  hasUpdate: boolean
  currentVersion: string
  config?: UpdateConfig
  latestVersion?: string
  updateUrl?: string
  updateNotes?: string
  error?: string
}

export interface UpdateInfoRecord {
  hasUpdate: true
  latestVersion: string
  updateNotes: string
  updateUrl: string
  checkedAt: number
}

export async function getCurrentVersion(): Promise<string> {
  try {
    if (inDesktopShell()) {
      try {
        const version = await invokeShell('plugin:app|version')
        if (typeof version === 'string' && version) return version
      } catch (error) {
        console.warn('Reading the application version failed:', error)
      }
    }
    return packageInfo.version || FALLBACK_VERSION
  } catch {
    return FALLBACK_VERSION
  }
}

/** Null when the host publishes no document (404): no update has been released. */
async function fetchUpdateDocument(): Promise<unknown> {
  if (inDesktopShell()) {
    try {
      return await invokeShell('fetch_update_config')
    } catch (error) {
      console.warn('Fetching the update document through the shell failed, trying directly:', error)
    }
  }
  if (!settings.updateConfigUrl) throw new Error(t('Update.noConfigUrl'))
  const response = await fetch(settings.updateConfigUrl, {
    method: 'GET',
    headers: { 'Content-Type': 'application/json' },
  })
  if (response.status === 404) return null
  if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`)
  return response.json()
}

function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback
}

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  try {
    const currentVersion = await getCurrentVersion()
    const platform = detectPlatform()
    const document = await fetchUpdateDocument()
    if (document === null) return { hasUpdate: false, currentVersion }
    if (!isRecord(document) || !isRecord(document.download)) {
      throw new Error(t('Update.documentWithoutDownload'))
    }
    const entry = pickPlatformEntry(document.download, platform)
    if (!entry.version) {
      return { hasUpdate: false, currentVersion, error: t('Update.noPlatformEntry') }
    }
    return {
      hasUpdate: compareVersions(currentVersion, entry.version) < 0,
      config: document,
      currentVersion,
      latestVersion: entry.version,
      updateUrl: repairUpdateUrl(entry.url),
      updateNotes: pickNotes(document, navigator.language ?? ''),
    }
  } catch (error) {
    return { hasUpdate: false, currentVersion: await getCurrentVersion(), error: errorText(error, t('Update.checkFailedPlain')) }
  }
}

/** The stored offer when it is complete and younger than a day. */
export function readStoredOffer(now = Date.now()): UpdateInfoRecord | null {
  try {
    const raw = localStorage.getItem(UPDATE_INFO_KEY)
    if (!raw) return null
    const record = JSON.parse(raw) as Partial<UpdateInfoRecord>
    if (!record?.hasUpdate || !record.latestVersion || !record.updateUrl) return null
    if (now - (Number(record.checkedAt) || 0) >= OFFER_LIFETIME_MS) return null
    return { ...record, updateNotes: record.updateNotes ?? '' } as UpdateInfoRecord
  } catch {
    return null
  }
}

export function forgetStoredOffer(): void {
  localStorage.removeItem(UPDATE_INFO_KEY)
}

export function saveExpectedVersion(version: string): void {
  try {
    localStorage.setItem(EXPECTED_VERSION_KEY, JSON.stringify({ version, installedAt: Date.now() }))
  } catch (error) {
    console.error('Saving the expected version failed:', error)
  }
}

export function getExpectedVersion(now = Date.now()): string | null {
  const raw = localStorage.getItem(EXPECTED_VERSION_KEY)
  if (!raw) return null
  try {
    const record = JSON.parse(raw) as { version?: unknown; installedAt?: unknown }
    if (now - (Number(record.installedAt) || 0) > EXPECTED_VERSION_LIFETIME_MS) {
      localStorage.removeItem(EXPECTED_VERSION_KEY)
      return null
    }
    return typeof record.version === 'string' && record.version ? record.version : null
  } catch (error) {
    console.error('Reading the expected version failed:', error)
    return null
  }
}

export function clearExpectedVersion(): void {
  localStorage.removeItem(EXPECTED_VERSION_KEY)
}

export interface VersionVerification {
  isMatch: boolean
  currentVersion: string
  expectedVersion: string | null
  message?: string
}

/** After an update: is the program now the version the update was meant to install? */
export async function verifyExpectedVersion(): Promise<VersionVerification> {
  const currentVersion = await getCurrentVersion()
  const expectedVersion = getExpectedVersion()
  if (!expectedVersion) return { isMatch: true, currentVersion, expectedVersion: null }
  if (currentVersion === expectedVersion) {
    clearExpectedVersion()
    return {
      isMatch: true,
      currentVersion,
      expectedVersion,
      message: t('Update.verifyMatch', { current: currentVersion, expected: expectedVersion }),
    }
  }
  return {
    isMatch: false,
    currentVersion,
    expectedVersion,
    message: t('Update.verifyMismatch', { current: currentVersion, expected: expectedVersion }),
  }
}

/** Run once shortly after start: store and announce a newer version when there is one. */
export async function runStartupUpdateCheck(): Promise<void> {
  try {
    console.info('Version verification:', await verifyExpectedVersion())
    const result = await checkForUpdate()
    if (result.hasUpdate && result.latestVersion && result.updateUrl) {
      const record: UpdateInfoRecord = {
        hasUpdate: true,
        latestVersion: result.latestVersion,
        updateNotes: result.updateNotes ?? '',
        updateUrl: result.updateUrl,
        checkedAt: Date.now(),
      }
      localStorage.setItem(UPDATE_INFO_KEY, JSON.stringify(record))
      window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT, { detail: record }))
    } else {
      console.info('Update check:', result)
    }
  } catch (error) {
    console.error('Start-up update check failed:', error)
  }
}
