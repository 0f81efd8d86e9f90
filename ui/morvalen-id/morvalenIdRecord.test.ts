import { beforeEach, describe, expect, it } from 'vitest'
import { LOGIN_INFO_KEY } from '@/session'
import { changeOutcome, patchFromProfile, quotaFromProfile, quotaFromRecord } from './morvalenIdRecord'

beforeEach(() => localStorage.removeItem(LOGIN_INFO_KEY))

describe('storing a fetched morvalen ID profile', () => {
  const full = {
    morvalen_id: ' neo_1 ',
    searchable_by_morvalen_id: false,
    changes_remaining_this_month: 1,
    changes_used_this_month: 2,
    max_changes_per_month: 3,
  }
  it.each([
    ['takes the trimmed ID and every counter', full, 'old', {
      morvalenId: 'neo_1', searchableByMorvalenId: false, morvalenIdChangesRemaining: 1,
      morvalenIdChangesUsed: 2, maxMorvalenIdChangesPerMonth: 3 }],
    ['the chat user ID counts as no ID and keeps the known one', { ...full, morvalen_id: 'u100' }, 'old',
      { morvalenId: 'old' }],
    ['an empty ID keeps the known one', { ...full, morvalen_id: '' }, 'old', { morvalenId: 'old' }],
    ['missing counters and flag are removed', { morvalen_id: 'x' }, '', {
      morvalenId: 'x', searchableByMorvalenId: undefined, morvalenIdChangesRemaining: undefined,
      morvalenIdChangesUsed: undefined, maxMorvalenIdChangesPerMonth: undefined }],
  ])('%s', (_label, data, known, expected) => {
    const patch = patchFromProfile(data, 'u100', known)
    for (const [field, value] of Object.entries(expected)) {
      expect(field in patch).toBe(true)
      expect(patch[field as keyof typeof patch]).toEqual(value)
    }
  })
})

describe('the change dialog patches the record', () => {
  const quota = { remaining: 2, max: 3 }
  it.each([
    ['answer with data', { success: true, morvalen_id: 'new_id', data: {
      morvalen_id: 'new_id', changes_remaining_this_month: 0, changes_used_this_month: 3, max_changes_per_month: 3 } },
      { morvalenId: 'new_id', morvalenIdChangesRemaining: 0, morvalenIdChangesUsed: 3, maxMorvalenIdChangesPerMonth: 3 },
      { remaining: 0, max: 3, currentId: 'new_id' }, 'new_id'],
    ['answer without data: one less locally, used removed, maximum kept', { success: true, morvalen_id: 'srv_id' },
      { morvalenId: 'srv_id', morvalenIdChangesRemaining: 1, morvalenIdChangesUsed: undefined, maxMorvalenIdChangesPerMonth: 3 },
      undefined, 'srv_id'],
    ['answer without any ID: the typed one', { success: true },
      { morvalenId: 'typed_id', morvalenIdChangesRemaining: 1 }, undefined, 'typed_id'],
    ['data without its own ID: the dialog shows the typed one', { success: true, data: { changes_remaining_this_month: 1 } },
      { morvalenId: 'typed_id', morvalenIdChangesRemaining: 1, maxMorvalenIdChangesPerMonth: 3 },
      { remaining: 1, max: 3, currentId: 'typed_id' }, 'typed_id'],
  ])('%s', (_label, answer, patch, dialog, newId) => {
    const outcome = changeOutcome(answer, 'typed_id', quota)
    for (const [field, value] of Object.entries(patch)) {
      expect(field in outcome.patch).toBe(true)
      expect(outcome.patch[field as keyof typeof outcome.patch]).toEqual(value)
    }
    expect(outcome.dialog).toEqual(dialog)
    expect(outcome.newId).toBe(newId)
  })
})

describe('quota shown', () => {
  it.each([
    [{}, { remaining: 3, max: 3 }],
    [{ morvalenIdChangesRemaining: 0, maxMorvalenIdChangesPerMonth: 5 }, { remaining: 0, max: 5 }],
    [{ morvalenIdChangesRemaining: '2' as unknown as number }, { remaining: 3, max: 3 }],
  ])('record %j gives %j', (record, quota) => {
    expect(quotaFromRecord(record)).toEqual(quota)
  })
  it('a fetched profile replaces only the counters it reports', () => {
    expect(quotaFromProfile({ changes_remaining_this_month: 1 }, { remaining: 3, max: 4 })).toEqual({ remaining: 1, max: 4 })
    expect(quotaFromProfile(undefined, { remaining: 3, max: 4 })).toEqual({ remaining: 3, max: 4 })
  })
})
