// Self-update: registers the global update dialog, About's version line and the start-up check.
import { registerFrameView } from '@/app/frameSlots'
import { registerStartupUpdateCheck } from '@/app/startupHooks'
import AboutVersion from './AboutVersion.vue'
import GlobalUpdateDialog from './GlobalUpdateDialog.vue'
import { runStartupUpdateCheck } from './check'

registerFrameView('updateDialog', GlobalUpdateDialog)
registerFrameView('aboutVersion', AboutVersion)
registerStartupUpdateCheck(runStartupUpdateCheck)

export { checkForUpdate, getCurrentVersion, runStartupUpdateCheck, verifyExpectedVersion } from './check'
export { compareVersions, detectPlatform } from './version'
export { downloadAndInstallUpdate } from './install'
