// A dialog's one request at a time: the busy flag while it runs, and a failure logged and worded
// for the dialog's error line (its own message, else the dialog's retry text).
import { ref } from 'vue'
import { t } from '@/i18n'

export function useSubmission(logPrefix: string, retryKey: string) {
  const busy = ref(false)
  const error = ref('')

  async function run(task: () => Promise<void>): Promise<void> {
    error.value = ''
    busy.value = true
    try {
      await task()
    } catch (failure) {
      console.error(logPrefix, failure)
      error.value = (failure as Error | undefined)?.message || t(retryKey)
    } finally {
      busy.value = false
    }
  }

  return { busy, error, run }
}
