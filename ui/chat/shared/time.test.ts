import { describe, expect, it } from 'vitest'
import { conversationTime, messageTimeStamp, needsTimeStamp, durationText } from './time'

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) =>
  new Date(y, mo - 1, d, h, mi, s).getTime()

describe('conversationTime', () => {
  const now = local(2026, 6, 15, 12)
  const ago = (seconds: number) => now / 1000 - seconds
  it.each([
    ['no last time', 0, ''],
    ['in the future', ago(-30), ''],
    ['30 seconds', ago(30), '刚刚'],
    ['exactly 60 seconds', ago(60), ' 1 分钟前'],
    ['59 minutes', ago(59 * 60), ' 59 分钟前'],
    ['59.5 minutes falls between ranges', ago(59.5 * 60), '2026-06-15'],
    ['3 hours', ago(3 * 3600 + 100), ' 3 小时前'],
    ['23.5 hours falls between ranges', ago(23.5 * 3600), '2026-06-14'],
    ['2 days', ago(2 * 86400 + 5), ' 2 天前'],
    ['6.5 days falls between ranges', ago(6.5 * 86400), '2026-06-09'],
    ['exactly 1 week', ago(7 * 86400), ' 1 周前'],
    ['4 weeks', ago(28 * 86400), ' 4 周前'],
    ['5 weeks shows the date', ago(35 * 86400), '2026-05-11'],
  ])('%s', (_name, lastTime, expected) => {
    expect(conversationTime(lastTime, now)).toBe(expected)
  })
})

describe('messageTimeStamp', () => {
  // Wednesday 2026-06-17, 10:00 local time.
  const now = local(2026, 6, 17, 10)
  it.each([
    ['today', local(2026, 6, 17, 8, 5), '08:05'],
    ['yesterday', local(2026, 6, 16, 23, 59), '昨天 23:59'],
    ['three days ago', local(2026, 6, 14, 9, 7), '星期日 09:07'],
    ['six days ago', local(2026, 6, 11, 0, 1), '星期四 00:01'],
    ['eight days ago this year', local(2026, 6, 9, 18, 30), '6/9 18:30'],
    ['last year', local(2025, 12, 31, 7, 0), '2025/12/31 07:00'],
  ])('%s', (_name, ms, expected) => {
    expect(messageTimeStamp(ms / 1000, now)).toBe(expected)
  })
})

describe('needsTimeStamp', () => {
  it.each([
    ['first message', 1000, undefined, true],
    ['599 seconds apart', 1599, 1000, false],
    ['600 seconds apart', 1600, 1000, true],
    ['previous time not positive', 1000, 0, true],
    ['own time not positive', 0, 1000, false],
  ])('%s', (_name, time, previous, expected) => {
    expect(needsTimeStamp(time as number, previous as number | undefined)).toBe(expected)
  })
})

it('formats call durations as HH:MM:SS', () => {
  expect(durationText(3725)).toBe('01:02:05')
  expect(durationText(0)).toBe('00:00:00')
})
