// The message cipher, reachable from the window for code outside the module graph. Installed with
// the signed-in frame: nothing before sign-in reads or writes messages.
import { cryptoUtils, decryptMessage, encryptMessage, messageSecretConfigured } from '@/chat/crypto'

export function installMessageCipherOnWindow(): void {
  Object.assign(window, { encryptMessage, decryptMessage, cryptoUtils })
  if (!messageSecretConfigured) {
    console.error('Message key or IV missing from the build settings; run scripts/ui-settings.sh or set VITE_MESSAGE_KEY / VITE_MESSAGE_IV')
  }
}
