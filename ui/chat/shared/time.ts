// Time texts of the chat views: the relative time of a conversation's last message and the time
// stamps between messages. Times from the chat service are in seconds; `now` is in milliseconds so
// tests and callers can pass Date.now() directly. Dates are local time.
import dayjs from 'dayjs'
import { t } from '@/i18n'

const MINUTE = 60
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const WEEK = 7 * DAY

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
  return dayjs.unix(lastTime).format('YYYY-MM-DD')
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
  const date = dayjs.unix(time)
  const today = dayjs(now).startOf('day')
  const midnight = today.unix()
  const clock = date.format('HH:mm')
  if (time >= midnight) return clock
  if (time >= midnight - DAY) return `${t('KitChat.yesterday')} ${clock}`
  if (time >= midnight - 6 * DAY) return `${t(WEEKDAY_KEYS[date.day()]!)} ${clock}`
  return date.format(date.year() === today.year() ? 'M/D HH:mm' : 'YYYY/M/D HH:mm')
}

/** Messages this far apart get a time stamp between them. */
const TIME_STAMP_GAP = 10 * MINUTE

/** Whether a time stamp goes above a message, given the previous message's time. */
export function needsTimeStamp(time: number, previousTime: number | undefined): boolean {
  if (!(time > 0)) return false
  if (previousTime === undefined || !(previousTime > 0)) return true
  return time - previousTime >= TIME_STAMP_GAP
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** A call's duration as HH:MM:SS. The hours go on past 24: a duration, not a time of day. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`
}
