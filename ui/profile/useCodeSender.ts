// The "发送验证码" button of the account dialogs: sends a code, keeps its request id, and counts
// 60 seconds down before the next one may go.
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import { useCountdown } from '@/login/useCountdown'
import { sendCode, type CodePurpose } from './accountRequests'

export const CODE_COOLDOWN_SECONDS = 60

export function useCodeSender(purpose: CodePurpose) {
  const countdown = useCountdown()
  const requestId = ref('')
  const sending = ref(false)

  const label = computed(() =>
    countdown.remaining.value > 0 ? t('Profile.countdown', { seconds: countdown.remaining.value }) : t('Profile.sendCode'),
  )

  /** Sends the code; resolves when it went out and fails with the text for the error line. */
  async function send(email: string): Promise<void> {
    sending.value = true
    try {
      requestId.value = await sendCode(email, purpose)
      countdown.start(CODE_COOLDOWN_SECONDS)
    } catch (error) {
      console.error('Send code failed:', error)
      throw new Error((error as Error | undefined)?.message || t('Profile.sendCodeRetry'))
    } finally {
      sending.value = false
    }
  }

  function reset() {
    countdown.stop()
    countdown.remaining.value = 0
    requestId.value = ''
  }

  return { remaining: countdown.remaining, requestId, sending, label, send, reset, stop: countdown.stop }
}
