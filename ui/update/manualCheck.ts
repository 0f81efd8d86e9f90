// What About says after "检测新版本" when there is nothing to install.
import { t } from '@/i18n'
import type { UpdateCheckResult } from './check'

export function manualCheckNotice(result: UpdateCheckResult): { message: string; type: 'error' | 'info' } {
  if (result.error) return { message: t('Update.checkFailed', { error: result.error }), type: 'error' }
  const current = result.currentVersion
  const latest = result.latestVersion
  if (!latest) return { message: t('Update.latestAlready'), type: 'info' }
  if (current === latest) return { message: t('Update.alreadyLatest', { current }), type: 'info' }
  if (current.localeCompare(latest, undefined, { numeric: true, sensitivity: 'base' }) > 0) {
    return { message: t('Update.newerThanLatest', { current, latest }), type: 'info' }
  }
  return { message: t('Update.sameAsLatest', { current, latest }), type: 'info' }
}
