// Message search over encrypted texts. The service stores each text as the ciphertext of the whole
// message and cannot read it (the key never leaves the clients), so a word inside a message can
// only be found where the text is readable: here. The service narrows by conversation, message
// type and time and hands pages of candidates, newest first; this module decrypts them and keeps
// the ones every keyword matches. Types whose searchable text is stored readable (file names,
// locations, custom data) are matched by the service itself, which spares the scan.
import { KitSearchService, TYPES, type Message } from '@/chat-service'
import { isEncryptedText } from '@/chat/crypto'
import { filterRequest, type MessageTypeKey, type TimeChoice } from './filters'
import { matchesKeywords } from './keywords'
import { searchableText, storedText } from './resultText'

export interface SearchQuery {
  keywords: readonly string[]
  type: MessageTypeKey
  time: TimeChoice
  /** One conversation only; empty for all. */
  conversationID?: string
  /** List every message of the type and time, without keywords (the pictures of a conversation). */
  browse?: boolean
}

/** Where the next page starts: matches already fetched but not shown, and the service's cursor. */
export interface Continuation {
  pending: Message[]
  serviceCursor: string
}

export interface SearchPage {
  /** Matching messages of this page, newest first. */
  messages: Message[]
  /** Give back for the next page; null when the history has been searched to its end. */
  next: Continuation | null
}

/** Types whose stored search text holds ciphertext, so the service cannot match their keywords. */
const ENCRYPTED_TYPES: ReadonlySet<string> = new Set([TYPES.MSG_TEXT, TYPES.MSG_MERGER])

export interface ScanLimits {
  /** Matches shown per page. */
  pageSize: number
  /** Pages of candidates asked for at most per page, so one page stays quick on long histories. */
  servicePages: number
}
export const DEFAULT_LIMITS: ScanLimits = { pageSize: 20, servicePages: 40 }

/** The request the service gets for one page of candidates. */
export function serviceRequest(query: SearchQuery, cursor: string) {
  const filters = filterRequest(query.type, query.time)
  const serviceMatches =
    !filters.messageTypeList.some((type) => ENCRYPTED_TYPES.has(type)) && !query.keywords.some((k) => isEncryptedText(k))
  return {
    ...filters,
    ...(query.conversationID ? { conversationID: query.conversationID } : {}),
    ...(serviceMatches ? { keywordList: [...query.keywords], keywordListMatchType: 'and' as const } : {}),
    ...(cursor ? { cursor } : {}),
  }
}

/** One page of matches, from the start or from where the previous page ended. */
export async function searchMessages(
  query: SearchQuery,
  from: Continuation | null = null,
  limits: ScanLimits = DEFAULT_LIMITS,
): Promise<SearchPage> {
  const pending = [...(from?.pending ?? [])]
  let serviceCursor = from?.serviceCursor ?? ''
  let asked = 0
  while (pending.length < limits.pageSize && (asked === 0 ? !from || serviceCursor : serviceCursor) && asked < limits.servicePages) {
    const { data } = await KitSearchService.searchCloudMessages(serviceRequest(query, serviceCursor))
    asked++
    const matched = data.searchResultList
      .flatMap((group) => group.messageList)
      .filter((message) => matchesKeywords(query.keywords, searchableText(message), storedText(message)))
    // The service's pages run newest first but group each page by conversation.
    matched.sort((a, b) => b.time - a.time || (b.sequence ?? 0) - (a.sequence ?? 0))
    pending.push(...matched)
    serviceCursor = data.cursor
  }
  const messages = pending.splice(0, limits.pageSize)
  return { messages, next: pending.length > 0 || serviceCursor ? { pending, serviceCursor } : null }
}

export interface ConversationMatches {
  conversationID: string
  messages: Message[]
}

/** Matches per conversation, the conversation with the newest match first. */
export function groupByConversation(messages: readonly Message[]): ConversationMatches[] {
  const groups = new Map<string, Message[]>()
  for (const message of messages) {
    const list = groups.get(message.conversationID)
    if (list) list.push(message)
    else groups.set(message.conversationID, [message])
  }
  return [...groups].map(([conversationID, list]) => ({ conversationID, messages: list }))
}

const OTHER_TYPES: ReadonlySet<string> = new Set([TYPES.MSG_AUDIO, TYPES.MSG_LOCATION, TYPES.MSG_CUSTOM, TYPES.MSG_MERGER])

/** Which global type tab a message counts under in the overview of "全部". */
export function typeTabOf(type: string): MessageTypeKey | null {
  if (type === TYPES.MSG_TEXT) return 'textMessage'
  if (type === TYPES.MSG_FILE) return 'fileMessage'
  if (type === TYPES.MSG_IMAGE || type === TYPES.MSG_VIDEO) return 'imageMessage'
  if (OTHER_TYPES.has(type)) return 'otherMessage'
  return null
}
