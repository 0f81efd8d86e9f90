// Text messages travel as Base64 of AES-256-CBC (PKCS#7) under one key and IV shared by every
// client. The scheme is deterministic on purpose: message search finds a stored ciphertext by
// encrypting the keyword. Every function here returns its input unchanged on failure, so a text
// that is not ours (older messages, system texts) is shown as it came.
import { cbc } from '@noble/ciphers/aes.js'

const KEY_BYTES = 32
const IV_BYTES = 16

const utf8Encoder = new TextEncoder()
// fatal: a wrong key yields bytes that are not UTF-8, and that must count as "not our ciphertext".
const utf8Decoder = new TextDecoder('utf-8', { fatal: true })

export type PadMode = 'zero' | 'repeat'

/**
 * Fits the UTF-8 bytes of `text` to exactly `length` bytes: longer texts are cut, shorter ones are
 * filled with zero bytes ("zero") or with copies of their last byte ("repeat").
 */
export function deriveFixedBytes(text: string, length: number, mode: PadMode): Uint8Array {
  const source = utf8Encoder.encode(text)
  if (source.length >= length) return source.slice(0, length)
  const out = new Uint8Array(length)
  out.set(source)
  if (mode === 'repeat' && source.length > 0) out.fill(source[source.length - 1], source.length)
  return out
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return btoa(binary)
}

const BASE64_SHAPE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/

function base64ToBytes(text: string): Uint8Array | null {
  if (!BASE64_SHAPE.test(text)) return null
  const binary = atob(text)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

// Only AES-256 with a 16-byte IV is this scheme; any other length is a failed attempt rather
// than a silent switch to AES-128/192.
function decryptWith(cipher: Uint8Array, key: Uint8Array, iv: Uint8Array): string {
  if (key.length !== KEY_BYTES || iv.length !== IV_BYTES) return ''
  try {
    return utf8Decoder.decode(cbc(key, iv).decrypt(cipher))
  } catch {
    return ''
  }
}

// Texts that are never ciphertext: emoji codes like "[微笑]" and anything with CJK ideographs.
const EMOJI_CODE = /^\[.*\]$/s
const CJK_IDEOGRAPH = /[\u4e00-\u9fa5]/

export interface MessageCipher {
  encryptMessage(text: string): string
  decryptMessage(text: string): string
  /** True when `text` is at least 20 characters long and decrypts to a different, non-empty text. */
  isEncryptedText(text: string): boolean
}

export function createMessageCipher(keyText: string, ivText: string): MessageCipher {
  const key = deriveFixedBytes(keyText, KEY_BYTES, 'zero')
  const iv = deriveFixedBytes(ivText, IV_BYTES, 'repeat')
  const rawKey = utf8Encoder.encode(keyText)
  const rawIv = utf8Encoder.encode(ivText)
  // An empty result under the derived pair is retried with the raw texts as key and IV. With the
  // configured 38- and 15-character texts these attempts fail on their lengths and the text stays
  // as it came.
  const fallbacks: Array<[Uint8Array, Uint8Array]> = [
    [rawKey, rawIv],
    [key, rawIv],
    [rawKey, iv],
  ]

  function encryptMessage(text: string): string {
    if (!text) return text
    try {
      return bytesToBase64(cbc(key, iv).encrypt(utf8Encoder.encode(text)))
    } catch {
      return text
    }
  }

  function decryptMessage(text: string): string {
    if (typeof text !== 'string' || !text) return text
    if (EMOJI_CODE.test(text) || CJK_IDEOGRAPH.test(text)) return text
    let cipher: Uint8Array | null
    try {
      cipher = base64ToBytes(text)
    } catch {
      return text
    }
    if (!cipher || cipher.length === 0 || cipher.length % 16 !== 0) return text
    const plain = decryptWith(cipher, key, iv)
    if (plain) return plain
    for (const [k, v] of fallbacks) {
      const retried = decryptWith(cipher, k, v)
      if (retried) return retried
    }
    return text
  }

  function isEncryptedText(text: string): boolean {
    if (typeof text !== 'string' || text.length < 20) return false
    const plain = decryptMessage(text)
    return plain !== '' && plain !== text
  }

  return { encryptMessage, decryptMessage, isEncryptedText }
}
