import { describe, expect, it } from 'vitest'
import { affordableRows } from './VirtualRows'

describe('new rows per frame', () => {
  // [ms the last frame's new rows took, how many rows that was, rows the next frame gets]
  const cases: Array<[number, number, number]> = [
    [2, 4, 4], // half a millisecond a row: the most a frame takes
    [6, 4, 4], // 1.5 ms a row: four fit in the budget
    [8, 4, 3], // 2 ms a row
    [12, 4, 2], // 3 ms a row
    [24, 4, 1], // a busy machine: one row a frame
    [40, 1, 1], // never none, or the list would stop filling in
    [0, 4, 4], // a clock too coarse to see the work
  ]
  it.each(cases)('%d ms for %d rows -> %d', (elapsed, built, next) => {
    expect(affordableRows(elapsed, built)).toBe(next)
  })
})
