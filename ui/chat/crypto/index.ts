// The message cipher under the deployment's key and IV. Every screen that sends or shows message
// text imports these three functions; start-up also puts them on the window.
import { messageSecret } from '@/settings'
import { createMessageCipher, type MessageCipher } from './messageCipher'

export { createMessageCipher, deriveFixedBytes } from './messageCipher'
export type { MessageCipher, PadMode } from './messageCipher'

const secret = messageSecret()
const cipher: MessageCipher = createMessageCipher(secret.keyText, secret.ivText)

export const encryptMessage = cipher.encryptMessage
export const decryptMessage = cipher.decryptMessage
export const isEncryptedText = cipher.isEncryptedText

/** False when the build was made without a message key or IV; start-up reports it once. */
export const messageSecretConfigured = secret.keyText !== '' && secret.ivText !== ''

export const cryptoUtils = Object.freeze({ encryptMessage, decryptMessage })
