import { describe, expect, it } from 'vitest'
import { readGroupNo } from './groupNo'

describe('reading a group number answer', () => {
  it.each([
    ['at the top level', { success: true, group_no: ' 52013 ', changes_remaining_this_month: 1, max_changes_per_month: 3 }],
    ['under data', { success: true, data: { group_no: '52013', changes_remaining_this_month: 1, max_changes_per_month: 3 } }],
  ])('%s', (_where, answer) => {
    expect(readGroupNo(answer)).toEqual({ groupNo: '52013', remaining: 1, max: 3 })
  })
  it('leaves what the service did not send empty', () => {
    expect(readGroupNo({ success: true })).toEqual({ groupNo: '', remaining: null, max: null })
  })
})
