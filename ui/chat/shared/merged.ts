// Merged (forwarded chat history) messages: the lines of the card and the content a merged forward
// is built from.
import { t } from '@/i18n'
import { TYPES } from '@/chat-service'
import { emojiCodesToNames } from './emoji'
import { decryptText, looksLikeCiphertext } from '../crypto/textCipher'
import type { ChatMessage } from './model'

const WHOLLY_BRACKETED = /^\[[^\]]*\]$/
const ENDS_IN_LABEL = /[:：]\s*\[[^\]]*\]$/

/** One abstract line of a merged card, with its text part decrypted for display. */
export function mergedAbstractLine(line: string): string {
  if (WHOLLY_BRACKETED.test(line) || ENDS_IN_LABEL.test(line)) return emojiCodesToNames(line)
  let at = line.indexOf(': ')
  let separator = ': '
  if (at < 0) {
    at = line.indexOf('：')
    separator = '：'
  }
  if (at < 0) return emojiCodesToNames(line)
  const head = line.slice(0, at + separator.length)
  const tail = line.slice(at + separator.length)
  const plain = decryptText(tail.trim())
  let shown = tail
  if (plain && plain !== tail.trim()) shown = plain
  else if (looksLikeCiphertext(tail.trim())) shown = t('KitChat.encryptedMessage')
  return emojiCodesToNames(head + shown)
}

const ABSTRACT_LABELS: Record<string, string> = {
  [TYPES.MSG_MERGER]: 'KitChat.labelMerged',
  [TYPES.MSG_IMAGE]: 'KitChat.labelImage',
  [TYPES.MSG_AUDIO]: 'KitChat.labelAudio',
  [TYPES.MSG_VIDEO]: 'KitChat.labelVideo',
  [TYPES.MSG_CUSTOM]: 'KitChat.labelCustom',
  [TYPES.MSG_FILE]: 'KitChat.labelFile',
  [TYPES.MSG_FACE]: 'KitChat.labelFace',
}

/** Abstract lines of a merged forward, one per message (texts already decrypted). */
export function mergedAbstractList(messages: ChatMessage[]): string[] {
  return messages.map((m) => {
    const sender = m.nick || m.from
    const content =
      m.type === TYPES.MSG_TEXT
        ? Array.from(String(m.payload?.text ?? '')).slice(0, 20).join('')
        : t(ABSTRACT_LABELS[m.type] ?? 'KitChat.labelCustom')
    return `${sender}: ${content}`
  })
}

/** Title of a merged forward. */
export function mergedTitle(messages: ChatMessage[], isGroup: boolean, peerName: string): string {
  if (isGroup) return t('KitChat.groupChatHistory')
  const first = messages[0]
  const sender = first ? first.nick || first.from : ''
  return `${sender} ${t('KitChat.and')} ${peerName} ${t('KitChat.chatHistorySuffix')}`
}
