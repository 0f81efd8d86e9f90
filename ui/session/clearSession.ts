import { CHAT_KIT_USER_INFO_KEY, LOGIN_INFO_KEY } from './keys'

/** What every sign-out path does to storage: the session record and the chat kit's key go. */
export function clearSession(): void {
  try {
    localStorage.removeItem(LOGIN_INFO_KEY)
    localStorage.removeItem(CHAT_KIT_USER_INFO_KEY)
  } catch {
    // A storage that cannot be written has nothing we could remove either.
  }
}
