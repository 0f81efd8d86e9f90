// The "发送验证码" button of the account dialogs: checks the address, sends a code, keeps its
// request id, and counts 60 seconds down before the next one may go.
import { computed, ref, type Ref } from 'vue'
import { t } from '@/i18n'
import { useCountdown } from '@/login/useCountdown'
import { sendCode, type CodePurpose } from './accountRequests'
import { isEmail } from './profileRules'

export const CODE_COOLDOWN_SECONDS = 60

export interface AddressTexts {
  /** Language pack key for a missing address. */
  missing: string
  /** Language pack key for an address that breaks the e-mail rule. */
  invalid: string
}

/** Texts of the dialogs that mail the account's own bound address. */
export const BOUND_ADDRESS_TEXTS: AddressTexts = { missing: 'Profile.noLoginEmail', invalid: 'Profile.badLoginEmail' }

/** The first thing wrong with the address, or '' when a code may be sent to it. */
export function addressError(email: string, texts: AddressTexts): string {
  if (!email) return t(texts.missing)
  if (!isEmail(email)) return t(texts.invalid)
  return ''
}

/**
 * `address` is where codes go; `busy` is the owning dialog's own request, during which no code is
 * sent either.
 */
export function useCodeSender(purpose: CodePurpose, address: Ref<string>, busy: Ref<boolean>, texts: AddressTexts) {
  const countdown = useCountdown()
  const requestId = ref('')
  const sending = ref(false)

  const label = computed(() =>
    countdown.remaining.value > 0 ? t('Profile.countdown', { seconds: countdown.remaining.value }) : t('Profile.sendCode'),
  )
  const disabled = computed(
    () => countdown.remaining.value > 0 || busy.value || sending.value || addressError(address.value, texts) !== '',
  )

  /**
   * Sends the code. Resolves to '' when it went out, else to the text for the dialog's error line.
   */
  async function send(): Promise<string> {
    const refused = addressError(address.value, texts)
    if (refused) return refused
    sending.value = true
    try {
      requestId.value = await sendCode(address.value, purpose)
      countdown.start(CODE_COOLDOWN_SECONDS)
      return ''
    } catch (error) {
      console.error('Send code failed:', error)
      return (error as Error | undefined)?.message || t('Profile.sendCodeRetry')
    } finally {
      sending.value = false
    }
  }

  return { remaining: countdown.remaining, requestId, label, disabled, send, stop: countdown.stop }
}
