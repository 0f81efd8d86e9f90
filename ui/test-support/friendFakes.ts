// Session records and toast reading for the friend flow tests. A second chat identity is faked at
// the record level: `singleImIdentity` false and a shadow user, as the login answer would give.
import { saveLoginInfo, type LoginInfo } from '@/session'

export function signedInAs(userId: string, extra: Partial<LoginInfo> = {}): void {
  saveLoginInfo({
    chatAppID: 17416656,
    userID: userId,
    userSig: 'sig',
    realUserId: userId,
    identityType: 'real',
    singleImIdentity: true,
    token: 'token',
    ...extra,
  })
}

export function withTwoIdentities(userId: string, extra: Partial<LoginInfo> = {}): void {
  signedInAs(userId, { singleImIdentity: false, shadowUserId: `vs_${userId}`, shadowUserSig: 'shadow-sig', ...extra })
}

/** The toasts on screen, oldest first, as "kind: text". */
export function toasts(): string[] {
  return [...document.querySelectorAll<HTMLElement>('.kit-message-toast')].map(
    (el) => `${el.dataset.kind}: ${el.querySelector('.kit-message-toast__text')?.textContent ?? ''}`,
  )
}

export function clearToasts(): void {
  document.querySelectorAll('.kit-message-toast').forEach((el) => el.remove())
}
