// Robot conversations: a one-to-one conversation with a user ID beginning "@RBT#". The robot's
// answers are custom messages whose data carries `chatbotPlugin` ROBOT_PLUGIN.
import { TYPES } from '@/chat-service'
import type { ChatMessage } from './model'

export const ROBOT_PREFIX = '@RBT#'
/** The robot account that morvalen-server hosts. */
export const ROBOT_USER_ID = '@RBT#helper'
/** `chatbotPlugin` of the robot's messages. */
const ROBOT_PLUGIN = 2
const STOP_REQUEST = 22
/** How long after a question the list shows that an answer is on its way. */
export const ROBOT_WAIT_SECONDS = 30
const ROBOT_ERROR = 23

export function isRobotUserID(userID: string | undefined): boolean {
  return !!userID && userID.startsWith(ROBOT_PREFIX)
}

export function isRobotConversationID(conversationID: string): boolean {
  return conversationID.startsWith(`${TYPES.CONV_C2C}${ROBOT_PREFIX}`)
}

export interface RobotData {
  chatbotPlugin: number
  chunks?: string | string[]
  content?: string | string[]
  text?: string
  isFinished?: number
  isThinking?: number | boolean
  src?: number
  msgKey?: string
  sequence?: number | string
}

export function robotData(message: Pick<ChatMessage, 'type' | 'payload'>): RobotData | null {
  if (message.type !== TYPES.MSG_CUSTOM) return null
  try {
    const data = JSON.parse(String(message.payload?.data ?? '')) as RobotData
    return data && Number(data.chatbotPlugin) === ROBOT_PLUGIN ? data : null
  } catch {
    return null
  }
}

const joined = (value: string | string[] | undefined) =>
  Array.isArray(value) ? value.join('') : value

export function robotText(data: RobotData): string {
  return joined(data.chunks) || joined(data.content) || data.text || ''
}

export const isStopRequest = (data: RobotData | null) => data?.src === STOP_REQUEST
export const isRobotError = (data: RobotData | null) => data?.src === ROBOT_ERROR
export const isStreaming = (data: RobotData | null) =>
  !!data && data.isFinished === 0 && !isStopRequest(data)

/** The data of a stop request for the answer `answer`. */
export function stopRequestData(answer: RobotData, now = Date.now()): string {
  const random = Math.floor(Math.random() * 1e9)
  return JSON.stringify({
    chatbotPlugin: ROBOT_PLUGIN,
    src: STOP_REQUEST,
    msgKey: `${answer.sequence ?? ''}_${random}_${now}`,
  })
}

/**
 * The robot rules applied to a listed conversation: stop requests are not shown, and a placeholder
 * answer follows a fresh question that has not been answered yet.
 */
export function robotListView(
  messages: ChatMessage[],
  now = Date.now(),
): { messages: ChatMessage[]; waitingForAnswer: boolean } {
  const shown = messages.filter((m) => !isStopRequest(robotData(m)))
  const newest = shown.at(-1)
  const waitingForAnswer =
    !!newest && newest.flow === 'out' && now / 1000 - newest.time <= ROBOT_WAIT_SECONDS
  return { messages: shown, waitingForAnswer }
}
