// The text a search result is matched against and shown with: decrypted, with the type's label in
// front for anything but text.
import { TYPES, type Message } from '@/chat-service'
import { decryptText, mergedAbstractLine } from '@/chat'
import { t } from '@/i18n'

const TYPE_LABELS: Readonly<Record<string, string>> = {
  [TYPES.MSG_FILE]: 'KitSearch.labelFile',
  [TYPES.MSG_IMAGE]: 'KitSearch.labelImage',
  [TYPES.MSG_AUDIO]: 'KitSearch.labelAudio',
  [TYPES.MSG_VIDEO]: 'KitSearch.labelVideo',
  [TYPES.MSG_CUSTOM]: 'KitSearch.labelCustom',
  [TYPES.MSG_GRP_TIP]: 'KitSearch.labelSystem',
  [TYPES.MSG_GRP_SYS_NOTICE]: 'KitSearch.labelSystem',
  [TYPES.MSG_MERGER]: 'KitSearch.labelMerged',
  [TYPES.MSG_LOCATION]: 'KitSearch.labelLocation',
}

function field(payload: unknown, name: string): string {
  const value = (payload as Record<string, unknown> | null | undefined)?.[name]
  return typeof value === 'string' ? value : ''
}

/** What keywords are looked for in: the decrypted text, file name, description or merged lines. */
export function searchableText(message: Pick<Message, 'type' | 'payload'>): string {
  const p = message.payload
  switch (message.type) {
    case TYPES.MSG_TEXT:
      return decryptText(field(p, 'text'))
    case TYPES.MSG_FILE:
      return field(p, 'fileName')
    case TYPES.MSG_LOCATION:
      return field(p, 'description')
    case TYPES.MSG_CUSTOM:
      return [field(p, 'data'), field(p, 'description'), field(p, 'extension')].filter(Boolean).join('\n')
    case TYPES.MSG_MERGER: {
      const list = (p as { abstractList?: unknown } | undefined)?.abstractList
      const lines = Array.isArray(list) ? list.filter((l): l is string => typeof l === 'string') : []
      return [field(p, 'title'), ...lines.map(mergedAbstractLine)].filter(Boolean).join('\n')
    }
    default:
      return ''
  }
}

/** The stored text an exact ciphertext keyword is compared with. */
export function storedText(message: Pick<Message, 'type' | 'payload'>): string {
  return message.type === TYPES.MSG_TEXT ? field(message.payload, 'text') : ''
}

/** One line for a result: the text itself, or the type's label followed by name or description. */
export function resultAbstract(message: Pick<Message, 'type' | 'payload'>): string {
  const label = TYPE_LABELS[message.type]
  const text = message.type === TYPES.MSG_CUSTOM ? field(message.payload, 'description') || field(message.payload, 'extension') : searchableText(message)
  if (!label) return text.replace(/\s+/g, ' ')
  return `${t(label)}${text ? ` ${text.replace(/\s+/g, ' ')}` : ''}`
}
