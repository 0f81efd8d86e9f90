import { describe, expect, it } from 'vitest'
import { dateRangeWindow, filterRequest, type MessageTypeKey, type TimeChoice } from './filters'
import { serviceRequest } from './messageSearch'

const localSeconds = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime() / 1000

describe('type filters', () => {
  it.each<[MessageTypeKey, string[]]>([
    ['allMessage', ['text', 'file', 'image', 'video', 'audio', 'location', 'custom', 'merged']],
    ['textMessage', ['text']],
    ['fileMessage', ['file']],
    ['imageMessage', ['image', 'video']],
    ['otherMessage', ['audio', 'location', 'custom', 'merged']],
  ])('%s asks for %j', (type, list) => {
    expect(filterRequest(type, { key: 'all' }).messageTypeList).toEqual(list)
  })
})

describe('time filters', () => {
  it.each<[TimeChoice, number, number]>([
    [{ key: 'all' }, 0, 0],
    [{ key: 'all', range: null }, 0, 0],
    [{ key: 'today' }, 0, 86400],
    [{ key: 'threeDays' }, 0, 259200],
    [{ key: 'sevenDays' }, 0, 604800],
    // A range given with a quick filter is not the user's choice any more.
    [{ key: 'today', range: { from: '2026-01-01', to: '2026-01-02' } }, 0, 86400],
  ])('%j is position %d and period %d', (time, position, period) => {
    expect(filterRequest('textMessage', time)).toMatchObject({ timePosition: position, timePeriod: period })
  })

  it('a chosen range keeps the first midnight and the last second of the last day', () => {
    const window = filterRequest('fileMessage', { key: 'all', range: { from: '2026-03-02', to: '2026-03-04' } })
    const first = localSeconds(2026, 3, 2)
    const last = localSeconds(2026, 3, 4, 23, 59, 59)
    expect(window.timePosition).toBe(last)
    // The service keeps position - period < time <= position.
    expect(window.timePosition - window.timePeriod).toBe(first - 1)
  })

  it.each([
    ['one day', { from: '2026-06-10', to: '2026-06-10' }, localSeconds(2026, 6, 10), localSeconds(2026, 6, 10, 23, 59, 59)],
    ['ends swapped', { from: '2026-06-12', to: '2026-06-10' }, localSeconds(2026, 6, 10), localSeconds(2026, 6, 12, 23, 59, 59)],
    ['across a year', { from: '2025-12-31', to: '2026-01-01' }, localSeconds(2025, 12, 31), localSeconds(2026, 1, 1, 23, 59, 59)],
  ])('%s', (_name, range, first, last) => {
    const window = dateRangeWindow(range)!
    expect(window.timePosition).toBe(last)
    expect(window.timePosition - window.timePeriod + 1).toBe(first)
  })

  it.each([
    { from: '', to: '2026-01-02' },
    { from: '2026-01-02', to: '' },
    { from: '2026-02-30', to: '2026-03-01' },
    { from: 'yesterday', to: '2026-03-01' },
  ])('an unfinished or impossible range %j sets no limit', (range) => {
    expect(filterRequest('textMessage', { key: 'all', range })).toMatchObject({ timePosition: 0, timePeriod: 0 })
  })
})

describe('what the service is asked', () => {
  const base = { time: { key: 'all' as const } }
  it('leaves keywords of encrypted types to the client, which can read the texts', () => {
    const request = serviceRequest({ ...base, type: 'textMessage', keywords: ['hello'] }, '')
    expect(request).not.toHaveProperty('keywordList')
    expect(request).not.toHaveProperty('cursor')
  })
  it('lets the service match file names itself, every keyword required', () => {
    expect(serviceRequest({ ...base, type: 'fileMessage', keywords: ['plan', 'v2'], conversationID: 'C2Cbob' }, '200')).toEqual({
      messageTypeList: ['file'],
      timePosition: 0,
      timePeriod: 0,
      conversationID: 'C2Cbob',
      keywordList: ['plan', 'v2'],
      keywordListMatchType: 'and',
      cursor: '200',
    })
  })
  it('"全部" holds text, so the client matches', () => {
    expect(serviceRequest({ ...base, type: 'allMessage', keywords: ['x'] }, '')).not.toHaveProperty('keywordList')
  })
})
