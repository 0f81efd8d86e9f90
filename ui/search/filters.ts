// What the search filters mean on the wire: the message types of a type tab and the time window
// of a time tab or a chosen date range.
import { TYPES } from '@/chat-service'

export type MessageTypeKey = 'allMessage' | 'textMessage' | 'fileMessage' | 'imageMessage' | 'otherMessage'
export type TimeKey = 'all' | 'today' | 'threeDays' | 'sevenDays'

export const MESSAGE_TYPE_FILTERS: Readonly<Record<MessageTypeKey, { label: string; types: readonly string[] }>> = {
  allMessage: {
    label: 'KitSearch.typeAll',
    types: [
      TYPES.MSG_TEXT,
      TYPES.MSG_FILE,
      TYPES.MSG_IMAGE,
      TYPES.MSG_VIDEO,
      TYPES.MSG_AUDIO,
      TYPES.MSG_LOCATION,
      TYPES.MSG_CUSTOM,
      TYPES.MSG_MERGER,
    ],
  },
  textMessage: { label: 'KitSearch.typeText', types: [TYPES.MSG_TEXT] },
  fileMessage: { label: 'KitSearch.typeFile', types: [TYPES.MSG_FILE] },
  imageMessage: { label: 'KitSearch.typeImage', types: [TYPES.MSG_IMAGE, TYPES.MSG_VIDEO] },
  otherMessage: { label: 'KitSearch.typeOther', types: [TYPES.MSG_AUDIO, TYPES.MSG_LOCATION, TYPES.MSG_CUSTOM, TYPES.MSG_MERGER] },
}

/** The type tabs of each search, the first being its default. */
export const GLOBAL_TYPE_TABS: readonly MessageTypeKey[] = ['allMessage', 'textMessage', 'fileMessage', 'otherMessage']
export const CONVERSATION_TYPE_TABS: readonly MessageTypeKey[] = ['textMessage', 'fileMessage', 'imageMessage', 'otherMessage']

const DAY_SECONDS = 86400
export const TIME_FILTERS: Readonly<Record<TimeKey, { label: string; seconds: number }>> = {
  all: { label: 'KitSearch.timeAll', seconds: 0 },
  today: { label: 'KitSearch.timeToday', seconds: DAY_SECONDS },
  threeDays: { label: 'KitSearch.timeThreeDays', seconds: 3 * DAY_SECONDS },
  sevenDays: { label: 'KitSearch.timeSevenDays', seconds: 7 * DAY_SECONDS },
}
export const TIME_TABS: readonly TimeKey[] = ['all', 'today', 'threeDays', 'sevenDays']

/** Calendar days as the date inputs give them ("YYYY-MM-DD"), both ends included. */
export interface DateRange {
  from: string
  to: string
}

export interface TimeChoice {
  key: TimeKey
  /** Only with "全部": a chosen range of days instead of no limit. */
  range?: DateRange | null
}

export interface SearchFilterRequest {
  messageTypeList: string[]
  timePosition: number
  timePeriod: number
}

/** Local midnight that starts a "YYYY-MM-DD" day, in seconds; NaN for anything else. */
function dayStartSeconds(day: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day)
  if (!m) return Number.NaN
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  if (date.getMonth() !== Number(m[2]) - 1) return Number.NaN
  return Math.floor(date.getTime() / 1000)
}

/**
 * The window of a chosen range: the service keeps messages with end - period < time <= end, so the
 * end is the last second of the last day and the period reaches back to the first day's midnight.
 * The ends may come in either order; a range that does not parse means no limit.
 */
export function dateRangeWindow(range: DateRange): { timePosition: number; timePeriod: number } | null {
  let start = dayStartSeconds(range.from)
  let last = dayStartSeconds(range.to)
  if (Number.isNaN(start) || Number.isNaN(last)) return null
  if (last < start) [start, last] = [last, start]
  // The next midnight, not 24 hours: a day with a clock change is 23 or 25 hours long.
  const next = new Date(last * 1000)
  next.setDate(next.getDate() + 1)
  const timePosition = Math.floor(next.getTime() / 1000) - 1
  return { timePosition, timePeriod: timePosition - start + 1 }
}

/** The message types and time window of one search, as the service takes them. */
export function filterRequest(type: MessageTypeKey, time: TimeChoice): SearchFilterRequest {
  const messageTypeList = [...MESSAGE_TYPE_FILTERS[type].types]
  if (time.key === 'all') {
    const window = time.range ? dateRangeWindow(time.range) : null
    return { messageTypeList, timePosition: window?.timePosition ?? 0, timePeriod: window?.timePeriod ?? 0 }
  }
  // Position 0 lets the service count back from its own clock.
  return { messageTypeList, timePosition: 0, timePeriod: TIME_FILTERS[time.key].seconds }
}
