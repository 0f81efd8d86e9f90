// Which messages the list shows and how each one is drawn.
import { TYPES } from '@/chat-service'
import type { ChatMessage } from '../shared/model'
import { robotData, isStopRequest } from '../shared/robot'
import { CALL_SIGNAL_BUSINESS_ID } from '../shared/tips'

export const TYPING_BUSINESS_ID = 'user_typing_status'

function customData(message: Pick<ChatMessage, 'type' | 'payload'>): Record<string, unknown> | null {
  if (message.type !== TYPES.MSG_CUSTOM) return null
  try {
    const data = JSON.parse(String(message.payload?.data ?? ''))
    return data && typeof data === 'object' ? (data as Record<string, unknown>) : null
  } catch {
    return null
  }
}

export function businessIDOf(message: Pick<ChatMessage, 'type' | 'payload'>): unknown {
  return customData(message)?.businessID
}

export function isTypingMessage(message: Pick<ChatMessage, 'type' | 'payload'>): boolean {
  return businessIDOf(message) === TYPING_BUSINESS_ID
}

export function isCallSignal(message: Pick<ChatMessage, 'type' | 'payload'>): boolean {
  return Number(businessIDOf(message)) === CALL_SIGNAL_BUSINESS_ID
}

export type MessageShape = 'tip' | 'revoked' | 'call' | 'bubble'

export function messageShape(message: ChatMessage): MessageShape {
  if (message.isRevoked) return 'revoked'
  if (message.type === TYPES.MSG_GRP_TIP || businessIDOf(message) === 'group_create') return 'tip'
  if (isCallSignal(message)) return message.conversationType === TYPES.CONV_GROUP ? 'tip' : 'call'
  return 'bubble'
}

/** Messages the list draws: no deleted ones, no typing indicators, no robot stop requests. */
export function listedMessages(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.filter(
    (m) => !m.isDeleted && !isTypingMessage(m) && m.type !== TYPES.MSG_GRP_SYS_NOTICE && !isStopRequest(robotData(m)),
  )
}

/** The quote record a message carries, or null. */
export function messageReplyOf(message: Pick<ChatMessage, 'cloudCustomData'>): {
  messageID: string
  messageAbstract: string
  messageSender: string
  messageType: number
} | null {
  if (!message.cloudCustomData) return null
  try {
    const reply = JSON.parse(message.cloudCustomData)?.messageReply
    return reply && typeof reply === 'object' && reply.messageID ? reply : null
  } catch {
    return null
  }
}

const PLAYED_KEY = 'KIT_CHAT_STORAGE'

export function loadPlayedVoices(): Record<string, boolean> {
  try {
    const stored = JSON.parse(localStorage.getItem(PLAYED_KEY) ?? '{}')
    return stored?.audioPlayedMapping && typeof stored.audioPlayedMapping === 'object' ? stored.audioPlayedMapping : {}
  } catch {
    return {}
  }
}

export function savePlayedVoices(map: Record<string, boolean>): void {
  let stored: Record<string, unknown> = {}
  try {
    stored = JSON.parse(localStorage.getItem(PLAYED_KEY) ?? '{}') ?? {}
  } catch {
    stored = {}
  }
  localStorage.setItem(PLAYED_KEY, JSON.stringify({ ...stored, audioPlayedMapping: map }))
}

const NOTICE_KEY = 'mv_group_notice_dismiss_v1'

function dismissedNotices(): Record<string, string> {
  try {
    const map = JSON.parse(localStorage.getItem(NOTICE_KEY) ?? '{}')
    return map && typeof map === 'object' ? map : {}
  } catch {
    return {}
  }
}

export function isNoticeDismissed(groupID: string, text: string): boolean {
  return dismissedNotices()[groupID] === text
}

export function dismissNotice(groupID: string, text: string): void {
  localStorage.setItem(NOTICE_KEY, JSON.stringify({ ...dismissedNotices(), [groupID]: text }))
}
