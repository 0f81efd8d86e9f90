// The group number row of the management panel: the account service keeps the number and how
// often the owner may still change it this month; the panel loads both afresh for each group.
import { ref, watch, type Ref } from 'vue'
import { API_ENDPOINTS } from '@/api/endpoints'
import { envelopeField, send, type ApiEnvelope } from '@/api/request'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { getRealUserId } from '@/session/loginInfo'

export interface GroupNoInfo {
  groupNo: string
  remaining: number | null
  max: number | null
}

const numberOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)

/** Reads the number and quota whether the service put them at the top level or under `data`. */
export function readGroupNo(envelope: ApiEnvelope): GroupNoInfo {
  const no = envelopeField(envelope, 'group_no')
  return {
    groupNo: typeof no === 'string' ? no.trim() : '',
    remaining: numberOrNull(envelopeField(envelope, 'changes_remaining_this_month')),
    max: numberOrNull(envelopeField(envelope, 'max_changes_per_month')),
  }
}

const messageOf = (e: unknown) => {
  const m = (e as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : ''
}
const answerMessage = (envelope: ApiEnvelope) => {
  const m = envelope.message
  return typeof m === 'string' ? m : ''
}

async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text)
  const area = document.createElement('textarea')
  area.value = text
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.appendChild(area)
  area.select()
  try {
    if (!document.execCommand('copy')) throw new Error('copy refused')
  } finally {
    area.remove()
  }
}

/** `groupId` and `isOwner` follow the panel; the number reloads whenever either changes. */
export function useGroupNo(groupId: Ref<string>, isOwner: Ref<boolean>) {
  const groupNo = ref('')
  const remaining = ref<number | null>(null)
  const max = ref<number | null>(null)

  function apply(info: GroupNoInfo) {
    groupNo.value = info.groupNo
    remaining.value = info.remaining
    max.value = info.max
  }

  async function loadGroupNo(): Promise<void> {
    apply({ groupNo: '', remaining: null, max: null })
    const group = groupId.value
    const user = getRealUserId()
    if (!group || !user) return
    try {
      const answer = await send(API_ENDPOINTS.GROUP_NO_GET, { group_id: group, user_id: user })
      if (groupId.value === group) apply(readGroupNo(answer))
    } catch {
      // The row shows "—" and no buttons.
    }
  }

  async function copyGroupNo(): Promise<void> {
    const text = groupNo.value.trim()
    if (!text) return
    try {
      await copyText(text)
      toast.success(t('KitGroup.copied'))
    } catch {
      toast.success(text)
    }
  }

  async function changeGroupNo(): Promise<void> {
    const group = groupId.value
    const user = getRealUserId()
    if (!isOwner.value || !group || !user) return
    if (remaining.value !== null && remaining.value <= 0) {
      toast.error(t('KitGroup.noChangesLeft', { max: max.value ?? 1 }))
      return
    }
    const typed = window.prompt(t('KitGroup.groupNoPrompt'), groupNo.value)?.trim()
    if (!typed) return
    try {
      const answer = await send(API_ENDPOINTS.GROUP_NO_UPDATE, { user_id: user, group_id: group, new_group_no: typed })
      const info = readGroupNo(answer)
      apply({ ...info, groupNo: info.groupNo || typed })
      toast.success(answerMessage(answer) || t('KitGroup.groupNoChanged'))
    } catch (e) {
      toast.error(messageOf(e) || t('KitGroup.changeFailed'))
    }
  }

  watch([groupId, isOwner], () => void loadGroupNo(), { immediate: true })
  return { groupNo, remaining, max, loadGroupNo, copyGroupNo, changeGroupNo }
}
