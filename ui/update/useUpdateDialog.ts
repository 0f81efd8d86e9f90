// State and actions of one copy of the update dialog. The global copy beside every page and the
// copy inside About share all of it; they differ only in whether an offer for the running version
// is dropped (global) or shown with a disabled "already up to date" button (About).
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch } from 'vue'
import { t } from '@/i18n'
import type { ToastType } from '@/login/Toast.vue'
import {
  FALLBACK_VERSION,
  UPDATE_AVAILABLE_EVENT,
  forgetStoredOffer,
  getCurrentVersion,
  readStoredOffer,
  verifyExpectedVersion,
  type UpdateInfoRecord,
} from './check'
import { downloadAndInstallUpdate } from './install'
import { compareVersions } from './version'

export interface UpdateOffer {
  latestVersion: string
  updateNotes: string
  updateUrl?: string
}

export interface UpdateNotice {
  message: string
  type: ToastType
}

export interface UpdateDialogOptions {
  /** Global copy: drop an offer of the running version instead of showing it. */
  dropCurrentVersionOffers: boolean
}

const RESTORE_DELAY_MS = 1000

function isOffer(detail: unknown): detail is UpdateInfoRecord {
  const record = detail as Partial<UpdateInfoRecord> | null
  return !!record && !!record.hasUpdate && !!record.latestVersion && !!record.updateUrl
}

function sameVersion(a: string, b: string): boolean {
  try {
    return compareVersions(a, b) === 0
  } catch {
    return false
  }
}

function onMac(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').toUpperCase().includes('MAC')
}

export function useUpdateDialog(options: UpdateDialogOptions) {
  const currentVersion = ref(FALLBACK_VERSION)
  const versionKnown = ref(false)
  const visible = ref(false)
  const installing = ref(false)
  const downloading = ref(false)
  const progress = ref(0)
  const update = shallowRef<UpdateOffer | null>(null)
  const notice = shallowRef<UpdateNotice | null>(null)

  const offerIsCurrent = computed(
    () => !!update.value?.latestVersion && versionKnown.value && sameVersion(currentVersion.value, update.value.latestVersion),
  )
  const busy = computed(() => installing.value || downloading.value)
  let restoreTimer: ReturnType<typeof setTimeout> | undefined

  function show(offer: UpdateOffer): void {
    update.value = { ...offer, updateNotes: offer.updateNotes || t('Update.defaultNotes') }
    visible.value = true
  }

  function close(): void {
    visible.value = false
    update.value = null
    forgetStoredOffer()
  }

  async function refreshVersion(): Promise<string> {
    currentVersion.value = await getCurrentVersion()
    versionKnown.value = true
    return currentVersion.value
  }

  /** An offer from the check or from storage; the global copy drops one of the running version. */
  async function offer(record: UpdateInfoRecord, delayMs = 0): Promise<void> {
    if (options.dropCurrentVersionOffers) {
      const current = await refreshVersion()
      if (sameVersion(current, record.latestVersion)) {
        forgetStoredOffer()
        return
      }
    }
    const present = () => show(record)
    if (delayMs > 0) restoreTimer = setTimeout(present, delayMs)
    else present()
  }

  const onUpdateAvailable = (event: Event) => {
    const detail = (event as CustomEvent).detail
    if (isOffer(detail)) void offer(detail)
  }

  /** What a verification after an update means for this dialog; returns the mismatch text if any. */
  async function verifyAfterUpdate(): Promise<string | null> {
    const verification = await verifyExpectedVersion()
    if (verification.expectedVersion === null) return null
    if (verification.isMatch) {
      close()
      return null
    }
    return verification.message || t('Update.verifyFailed')
  }

  async function startUpdate(): Promise<void> {
    const offered = update.value
    if (!offered?.updateUrl) {
      notice.value = { message: t('Update.invalidUrl'), type: 'error' }
      return
    }
    installing.value = true
    downloading.value = true
    progress.value = 0
    try {
      const result = await downloadAndInstallUpdate(offered.updateUrl, offered.latestVersion, (p) => {
        progress.value = Math.round(p)
      })
      if (result.success) {
        const key = onMac() ? 'Update.installedMac' : 'Update.installed'
        notice.value = { message: t(key, { version: offered.latestVersion }), type: 'success' }
        close()
      } else {
        notice.value = { message: t('Update.installFailed', { error: result.error || t('Update.unknownError') }), type: 'error' }
      }
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : t('Update.unknownError')
      notice.value = { message: t('Update.installFailed', { error: text }), type: 'error' }
    } finally {
      installing.value = false
      downloading.value = false
      progress.value = 0
    }
  }

  /** Listens for offers and restores a stored one while the owner is mounted. */
  function watchOffers(): void {
    onMounted(() => {
      window.addEventListener(UPDATE_AVAILABLE_EVENT, onUpdateAvailable)
      const stored = readStoredOffer()
      if (stored) void offer(stored, RESTORE_DELAY_MS)
    })
    onBeforeUnmount(() => {
      window.removeEventListener(UPDATE_AVAILABLE_EVENT, onUpdateAvailable)
      clearTimeout(restoreTimer)
    })
  }

  if (options.dropCurrentVersionOffers) {
    watch([currentVersion, () => update.value?.latestVersion], ([current, latest]) => {
      if (versionKnown.value && latest && sameVersion(current, latest)) close()
    })
  }

  return {
    currentVersion,
    visible,
    installing,
    downloading,
    progress,
    update,
    notice,
    offerIsCurrent,
    busy,
    show,
    close,
    refreshVersion,
    verifyAfterUpdate,
    startUpdate,
    watchOffers,
  }
}

export type UpdateDialogState = ReturnType<typeof useUpdateDialog>
