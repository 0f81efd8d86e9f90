// Time texts of the chat views: the relative time of a conversation's last message and the time
// stamps between messages. Times from the chat service are in seconds; `now` is in milliseconds so
// tests and callers can pass Date.now() directly.
import { t } from '@/i18n'

const MINUTE = 60
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const WEEK = 7 * DAY

const pad2 = (n: number) => String(n).padStart(2, '0')

function relative(count: number, unitKey: string): string {
  return ` ${Math.floor(count)} ${t(unitKey)}${t('KitConversation.ago')}`
}

/**
 * The last-message time of a conversation item. A difference that falls between two ranges
 * (23.5 hours, 59.5 minutes) shows the date, as does anything older than four weeks.
 */
export function conversationTime(lastTime: number | undefined, now = Date.now()): string {
  if (!lastTime) return ''
  const diff = now / 1000 - lastTime
  if (diff < 0) return ''
  const weeks = diff / WEEK
  if (weeks >= 1 && weeks <= 4) return relative(weeks, 'KitConversation.unitWeek')
  const days = diff / DAY
  if (days >= 1 && days <= 6) return relative(days, 'KitConversation.unitDay')
  const hours = diff / HOUR
  if (hours >= 1 && hours <= 23) return relative(hours, 'KitConversation.unitHour')
  const minutes = diff / MINUTE
  if (minutes >= 1 && minutes <= 59) return relative(minutes, 'KitConversation.unitMinute')
  if (diff <= MINUTE) return t('KitConversation.justNow')
  const date = new Date(lastTime * 1000)
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

const WEEKDAY_KEYS = [
  'KitChat.sunday',
  'KitChat.monday',
  'KitChat.tuesday',
  'KitChat.wednesday',
  'KitChat.thursday',
  'KitChat.friday',
  'KitChat.saturday',
]

/** The time stamp shown above a message, measured against local midnight of today. */
export function messageTimeStamp(time: number, now = Date.now()): string {
  const date = new Date(time * 1000)
  const today = new Date(now)
  today.setHours(0, 0, 0, 0)
  const midnight = today.getTime() / 1000
  const clock = `${pad2(date.getHours())}:${pad2(date.getMinutes())}`
  if (time >= midnight) return clock
  if (time >= midnight - DAY) return `${t('KitChat.yesterday')} ${clock}`
  if (time >= midnight - 6 * DAY) return `${t(WEEKDAY_KEYS[date.getDay()]!)} ${clock}`
  const md = `${date.getMonth() + 1}/${date.getDate()}`
  if (date.getFullYear() === today.getFullYear()) return `${md} ${clock}`
  return `${date.getFullYear()}/${md} ${clock}`
}

/** Whether a time stamp goes above a message, given the previous message's time. */
export function needsTimeStamp(time: number, previousTime: number | undefined): boolean {
  if (!(time > 0)) return false
  if (previousTime === undefined || !(previousTime > 0)) return true
  return time - previousTime >= 600
}

/** A call's duration as HH:MM:SS. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`
}
