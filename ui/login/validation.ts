// Input rules of the login and registration form.

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/
// 4 to 20 characters, a letter first, then letters, digits or underscores.
const REGISTER_ACCOUNT = /^[a-zA-Z][a-zA-Z0-9_]{3,19}$/

export const MIN_PASSWORD_LENGTH = 6
export const MIN_IDENTIFIER_LENGTH = 3

export function isEmail(text: string): boolean {
  return EMAIL.test(text)
}

/** The registration account is trimmed before it is checked and sent. */
export function isValidRegisterAccount(account: string): boolean {
  return REGISTER_ACCOUNT.test(account.trim())
}

/** Password mode accepts an e-mail address or any account / morvalen ID of 3 characters or more. */
export function isValidIdentifier(identifier: string): boolean {
  return isEmail(identifier) || identifier.length >= MIN_IDENTIFIER_LENGTH
}
