// The own morvalen ID and its monthly change quota as the session record mirrors them. The account
// service owns both; these rules decide what of its answers the record keeps.
import { memberApi, type ApiEnvelope } from '@/api'
import { getMorvalenId, getRealUserId, patchLoginInfo, type LoginInfo } from '@/session'

/** What the interface assumes until the service has said otherwise. */
export const DEFAULT_MONTHLY_CHANGES = 3

/** The `data` of the morvalen ID information. */
export interface MorvalenIdProfile {
  morvalen_id?: unknown
  searchable_by_morvalen_id?: unknown
  changes_remaining_this_month?: unknown
  changes_used_this_month?: unknown
  max_changes_per_month?: unknown
}

export interface Quota {
  remaining: number
  max: number
}

const asNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * The record patch for a fetched profile. An empty ID, or one equal to the chat user ID, never
 * replaces a known ID; a counter or flag the answer leaves out is removed (the flag then reads true).
 */
export function patchFromProfile(data: MorvalenIdProfile, realUserId: string, knownId: string): Partial<LoginInfo> {
  let id = typeof data.morvalen_id === 'string' ? data.morvalen_id.trim() : ''
  if (id === realUserId.trim()) id = ''
  return {
    morvalenId: id || knownId,
    searchableByMorvalenId: typeof data.searchable_by_morvalen_id === 'boolean' ? data.searchable_by_morvalen_id : undefined,
    morvalenIdChangesRemaining: asNumber(data.changes_remaining_this_month),
    morvalenIdChangesUsed: asNumber(data.changes_used_this_month),
    maxMorvalenIdChangesPerMonth: asNumber(data.max_changes_per_month),
  }
}

/** Fetches the own morvalen ID profile and mirrors it in the record; resolves to its `data`. */
export async function refreshMorvalenIdProfile(): Promise<MorvalenIdProfile | undefined> {
  const realUserId = getRealUserId()
  if (!realUserId) return undefined
  const envelope = await memberApi.fetchMorvalenIdProfile(realUserId)
  if (!isObject(envelope.data)) return undefined
  const data = envelope.data as MorvalenIdProfile
  patchLoginInfo(patchFromProfile(data, realUserId, getMorvalenId()))
  return data
}

/** The quota the record holds; anything not a number counts as the default. */
export function quotaFromRecord(record: Partial<LoginInfo> | null): Quota {
  return {
    remaining: asNumber(record?.morvalenIdChangesRemaining) ?? DEFAULT_MONTHLY_CHANGES,
    max: asNumber(record?.maxMorvalenIdChangesPerMonth) ?? DEFAULT_MONTHLY_CHANGES,
  }
}

/** The quota a fetched profile reports, where it reports one. */
export function quotaFromProfile(data: MorvalenIdProfile | undefined, fallback: Quota): Quota {
  return {
    remaining: asNumber(data?.changes_remaining_this_month) ?? fallback.remaining,
    max: asNumber(data?.max_changes_per_month) ?? fallback.max,
  }
}

export interface ChangeOutcome {
  /** Merged into the session record. */
  patch: Partial<LoginInfo>
  /** The dialog's new quota and current ID, when the answer carried `data`. */
  dialog?: { remaining: number; max: number; currentId: string }
  /** The ID reported with `success`. */
  newId: string
}

/**
 * What a successful change answer means for the record and the dialog. Without counters in the
 * answer the remaining count goes down by one locally until the next refresh.
 */
export function changeOutcome(answer: ApiEnvelope, typedId: string, quota: Quota): ChangeOutcome {
  const top = typeof answer.morvalen_id === 'string' && answer.morvalen_id.trim() ? answer.morvalen_id.trim() : ''
  const newId = top || typedId
  const d = isObject(answer.data) ? (answer.data as MorvalenIdProfile) : undefined
  const remaining = asNumber(d?.changes_remaining_this_month) ?? quota.remaining - 1
  const max = asNumber(d?.max_changes_per_month) ?? quota.max
  const outcome: ChangeOutcome = {
    patch: {
      morvalenId: newId,
      morvalenIdChangesRemaining: remaining,
      morvalenIdChangesUsed: asNumber(d?.changes_used_this_month),
      maxMorvalenIdChangesPerMonth: max,
    },
    newId,
  }
  if (d) {
    const currentId = typeof d.morvalen_id === 'string' && d.morvalen_id.trim() ? d.morvalen_id.trim() : typedId
    outcome.dialog = { remaining, max, currentId }
  }
  return outcome
}

export type SubmitResult =
  | { ok: true; outcome: ChangeOutcome }
  | { ok: false; errorKey: string }
  | { ok: false; error: string }

/**
 * Sends a change of the own morvalen ID and stores the result. Input the service would refuse
 * anyway (empty, no account) is refused here before any request.
 */
export async function requestMorvalenIdChange(typed: string, quota: Quota): Promise<SubmitResult> {
  const id = typed.trim()
  if (!id) return { ok: false, errorKey: 'MorvalenId.enterNew' }
  const userId = getRealUserId()
  if (!userId) return { ok: false, errorKey: 'MorvalenId.relogin' }
  try {
    const answer = await memberApi.changeMorvalenId({ user_id: userId, new_morvalen_id: id })
    const outcome = changeOutcome(answer, id, quota)
    patchLoginInfo(outcome.patch)
    return { ok: true, outcome }
  } catch (error) {
    const message = error instanceof Error ? error.message : ''
    return message ? { ok: false, error: message } : { ok: false, errorKey: 'MorvalenId.failed' }
  }
}
