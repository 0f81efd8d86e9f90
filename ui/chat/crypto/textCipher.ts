// Message text encryption as the chat views use it: a decryption that yields the same or an empty
// text leaves the text as it came.
import { decryptMessage, encryptMessage } from './index'

export function encryptText(text: string): string {
  return text ? encryptMessage(text) : text
}

/** The plain text, or the input itself when it is not ciphertext. */
export function decryptText(text: string): string {
  if (!text) return text
  const plain = decryptMessage(text)
  return plain && plain !== text ? plain : text
}

const BUBBLE_CIPHERTEXT = /^[A-Za-z0-9+/=]{20,}$/

/** The guard that bubbles and copy use: only texts that look wholly like ciphertext. */
export function decryptBubbleText(text: string): string {
  return BUBBLE_CIPHERTEXT.test(text) ? decryptText(text) : text
}

/** Base64 of AES-CBC output: whole 16-byte blocks, so a multiple of 24 characters. */
export function looksLikeCiphertext(text: string): boolean {
  return text.length >= 24 && text.length % 4 === 0 && /^[A-Za-z0-9+/]+={0,2}$/.test(text)
}

/**
 * Decrypts a "prefix:ciphertext" display text (abstracts, search results): the part behind the
 * first colon when that colon is neither the first nor the last character, else the whole text.
 */
export function decryptAfterColon(text: string): string {
  const colon = text.indexOf(':')
  if (colon > 0 && colon < text.length - 1) {
    const tail = text.slice(colon + 1).trim()
    const plain = decryptText(tail)
    return plain !== tail ? text.slice(0, colon + 1) + plain : text
  }
  const whole = text.trim()
  const plain = decryptText(whole)
  return plain !== whole ? plain : text
}
