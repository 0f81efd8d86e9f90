import { describe, expect, it } from 'vitest'
import { createMessageCipher, deriveFixedBytes } from './messageCipher'

// Vectors made with openssl, independently of this code:
//   printf %s "$TEXT" | openssl enc -aes-256-cbc -nosalt -K <first 32 key bytes> \
//     -iv <15 IV bytes + last byte repeated> | base64
const KEY_TEXT = 'test-key-text-for-vectors-0123456789AB' // 38 characters, like a deployment key
const IV_TEXT = 'iv-text-fifteen' // 15 characters, like a deployment IV
const cipher = createMessageCipher(KEY_TEXT, IV_TEXT)

const vectors: Array<[string, string]> = [
  ['hello', 'aN7Hf98FpbLFBVv/OLBD4w=='],
  ['a', 'wXm25ltY07f1ZUBL3V3Srg=='],
  ['exactly sixteen!', 'YCYdGgr0/Xtr/9oGsSg5rzFLql1346YMyg0bY7RJTMo='], // a full block of padding
  ['你好，世界 🌍', 'CsGMCdz7ZaYRP7a0vqculZIMfkh24G2F2ebfbbPkQ2Q='],
]

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

describe('message cipher', () => {
  it.each(vectors)('encrypts %j to the openssl ciphertext and back', (plain, encrypted) => {
    expect(cipher.encryptMessage(plain)).toBe(encrypted)
    expect(cipher.decryptMessage(encrypted)).toBe(plain)
  })

  it('pads a short key with zero bytes and a short IV with its last byte', () => {
    expect(hex(deriveFixedBytes('short', 32, 'zero'))).toBe('73686f7274'.padEnd(64, '0'))
    expect(hex(deriveFixedBytes('ab', 16, 'repeat'))).toBe('61' + '62'.repeat(15))
    expect(hex(deriveFixedBytes('', 4, 'repeat'))).toBe('00000000')
    expect(hex(deriveFixedBytes(KEY_TEXT, 32, 'zero'))).toBe(hex(new TextEncoder().encode(KEY_TEXT.slice(0, 32))))
    // same padding rules, checked against openssl
    expect(createMessageCipher('short', 'ab').encryptMessage('padding check')).toBe('ec1mXXbHQ8v2I/jcstlKmQ==')
  })

  it('is deterministic, so search can match stored ciphertexts', () => {
    expect(cipher.encryptMessage('same text')).toBe(cipher.encryptMessage('same text'))
  })

  it('leaves an empty text unchanged in both directions', () => {
    expect(cipher.encryptMessage('')).toBe('')
    expect(cipher.decryptMessage('')).toBe('')
  })

  it.each([
    ['emoji code', '[微笑]'],
    ['bracketed ascii', '[aN7Hf98FpbLFBVv/OLBD4w==]'],
    ['Chinese text', '你好aN7Hf98FpbLFBVv/OLBD4w=='],
    ['not Base64', 'hello world, plain text'],
    ['Base64 that is not our ciphertext', 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldY'],
    ['Base64 without whole blocks', 'aGVsbG8gd29ybGQ='],
    ['ciphertext under another key', createMessageCipher('other-key', 'other-iv').encryptMessage('secret text')],
  ])('passes through %s unchanged', (_label, text) => {
    expect(cipher.decryptMessage(text)).toBe(text)
  })

  it('tells ciphertext from other text', () => {
    const long = cipher.encryptMessage('a message long enough')
    expect(long.length).toBeGreaterThanOrEqual(20)
    expect(cipher.isEncryptedText(long)).toBe(true)
    expect(cipher.isEncryptedText('aN7Hf98FpbLFBVv/OLBD4w==')).toBe(true)
    expect(cipher.isEncryptedText('wXm25ltY07f1ZUBL3V3')).toBe(false) // shorter than 20
    expect(cipher.isEncryptedText('QUJDREVGR0hJSktMTU5PUFFSU1RVVldY')).toBe(false)
    expect(cipher.isEncryptedText('你好')).toBe(false)
  })
})
