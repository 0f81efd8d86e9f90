// Texts of group tips and call records.
import { t } from '@/i18n'
import { TYPES } from '@/chat-service'
import { displayUserId } from '@/identity/identityLinks'
import { durationText } from './time'
import type { SignalingInfo } from './model'

/** Cuts a display name to `max` characters followed by "...". */
export function cutName(name: string, max = 12): string {
  return name.length > max ? `${name.slice(0, max)}...` : name
}

interface TipMember {
  userID?: string
  nick?: string
  muteTime?: number
}

export interface GroupTipPayload {
  operationType?: number
  operatorID?: string
  operatorNick?: string
  userIDList?: string[]
  /** Nicknames of `userIDList`, in the same order. */
  nickList?: string[]
  memberList?: TipMember[] | null
  newGroupProfile?: {
    name?: string
    notification?: string
    muteAllMembers?: boolean
    ownerID?: string
  } | null
}

/**
 * The name a tip shows for a user: the nickname, else the user ID as a person reads it. The service
 * puts the ID in place of a missing nickname, so a "nickname" equal to the ID is none.
 */
function shownName(id: string | undefined, nick: string | undefined): string {
  if (nick && nick !== id) return nick
  return displayUserId(id) || nick || ''
}

function memberNames(payload: GroupTipPayload): string {
  const ids = payload.userIDList ?? []
  const names = ids.length
    ? ids.map((id, i) => shownName(id, payload.nickList?.[i]))
    : (payload.memberList ?? []).map((m) => shownName(m.userID, m.nick))
  return names.filter(Boolean).map((n) => cutName(n)).join(',')
}

function operatorName(payload: GroupTipPayload): string {
  return cutName(shownName(payload.operatorID, payload.operatorNick))
}

export function groupTipText(payload: GroupTipPayload | undefined): string {
  if (!payload) return t('KitChat.groupTipOther')
  const names = memberNames(payload)
  const member = (key: string) => `${t('KitChat.groupMember')}：${names} ${t(key)}`
  switch (payload.operationType) {
    case TYPES.GRP_TIP_MBR_JOIN:
      return `${names} ${t('KitChat.tipJoined')}`
    case TYPES.GRP_TIP_MBR_QUIT:
      return member('KitChat.tipQuit')
    case TYPES.GRP_TIP_MBR_KICKED_OUT:
      return `${t('KitChat.groupMember')}：${names} ${t('KitChat.tipBy')}${t('KitChat.tipKicked')}`
    case TYPES.GRP_TIP_MBR_SET_ADMIN:
      return member('KitChat.tipSetAdmin')
    case TYPES.GRP_TIP_MBR_CANCELED_ADMIN:
      return member('KitChat.tipCancelAdmin')
    case TYPES.GRP_TIP_MBR_PROFILE_UPDATED: {
      const muted = payload.memberList?.some((m) => (m.muteTime ?? 0) > 0)
      return member(muted ? 'KitChat.tipMuted' : 'KitChat.tipUnmuted')
    }
    case TYPES.GRP_TIP_OWNER_CHANGED:
      return `${names || cutName(displayUserId(payload.newGroupProfile?.ownerID))} ${t('KitChat.tipNewOwner')}`
    case TYPES.GRP_TIP_GRP_PROFILE_UPDATED: {
      const profile = payload.newGroupProfile ?? {}
      if (profile.muteAllMembers !== undefined) {
        const key = profile.muteAllMembers ? 'KitChat.tipMuteAllOn' : 'KitChat.tipMuteAllOff'
        return `${t('KitChat.tipAdmin')} ${operatorName(payload)} ${t(key)}`
      }
      if (profile.ownerID) return `${cutName(displayUserId(profile.ownerID))} ${t('KitChat.tipNewOwner')}`
      if (profile.name !== undefined) {
        return `${operatorName(payload)} ${t('KitChat.tipRenamed')} ${profile.name}`
      }
      if (profile.notification !== undefined) {
        return `${operatorName(payload)} ${t('KitChat.tipNotice')}"${profile.notification}"`
      }
      return t('KitChat.groupTipOther')
    }
    default:
      return t('KitChat.groupTipOther')
  }
}

// Call signalling carried in custom messages: the `businessID` that marks it, its `actionType`s
// and its `call_type`s.
export const CALL_SIGNAL_BUSINESS_ID = 1
export const CALL_INVITE = 1
export const CALL_CANCEL = 2
const CALL_ACCEPT = 3
const CALL_REJECT = 4
const CALL_TIMEOUT = 5
export const CALL_TYPE_VOICE = 1
export const CALL_TYPE_VIDEO = 2

interface CallData {
  businessID?: string
  call_type?: number
  call_end?: number
  line_busy?: string
  data?: { cmd?: string }
}

export function parseCallData(info: SignalingInfo): CallData {
  if (info.data && typeof info.data === 'object') return info.data as CallData
  try {
    const data = JSON.parse(typeof info.data === 'string' ? info.data : '{}') as CallData
    return data && typeof data === 'object' ? data : {}
  } catch {
    return {}
  }
}

/** The signalling record of a call's custom message, or null for other data. */
export function signalingFromCustomData(data: string | undefined): SignalingInfo | null {
  if (!data) return null
  try {
    const parsed = JSON.parse(data) as Partial<SignalingInfo> & { businessID?: unknown }
    if (Number(parsed.businessID) !== CALL_SIGNAL_BUSINESS_ID || typeof parsed.actionType !== 'number') return null
    const inner = parseCallData(parsed as SignalingInfo)
    if (inner.businessID && !['av_call', 'rtc_call'].includes(inner.businessID)) return null
    return { inviter: '', ...parsed } as SignalingInfo
  } catch {
    return null
  }
}

export interface CallTextContext {
  isGroup: boolean
  myUserID: string
  /** The sender of the signalling message (the one who accepted, refused, cancelled). */
  sender: string
  displayName(userID: string): string
}

export function callText(info: SignalingInfo, ctx: CallTextContext): string {
  const data = parseCallData(info)
  const name = (id: string) => cutName(ctx.displayName(id) || id)
  const isCaller = info.inviter === ctx.myUserID
  switch (info.actionType) {
    case CALL_INVITE: {
      if (data.data?.cmd === 'switchToAudio') return t('KitChat.callSwitchAudio')
      if (data.data?.cmd === 'switchToVideo') return t('KitChat.callSwitchVideo')
      if (typeof data.call_end === 'number' && data.call_end >= 0) {
        return ctx.isGroup
          ? t('KitChat.callEnded')
          : `${t('KitChat.callDuration')}：${durationText(data.call_end)}`
      }
      return ctx.isGroup ? `${name(info.inviter)} ${t('KitChat.callStarted')}` : t('KitChat.callStarted')
    }
    case CALL_CANCEL:
      if (ctx.isGroup) return `${name(info.inviter)} ${t('KitChat.callCancelGroup')}`
      return isCaller ? t('KitChat.callCancelled') : t('KitChat.callPeerCancelled')
    case CALL_ACCEPT:
      return ctx.isGroup ? `${name(ctx.sender)} ${t('KitChat.callAnswered')}` : t('KitChat.callAnswered')
    case CALL_REJECT:
      if (ctx.isGroup) return `${name(ctx.sender)} ${t('KitChat.callRejectGroup')}`
      if (data.line_busy) return isCaller ? t('KitChat.callPeerBusy') : t('KitChat.callBusyNoAnswer')
      return isCaller ? t('KitChat.callPeerRejected') : t('KitChat.callRejected')
    case CALL_TIMEOUT:
      if (ctx.isGroup) {
        return `${(info.inviteeList ?? []).map(name).join('、')} ${t('KitChat.callNoAnswerGroup')}`
      }
      return isCaller ? t('KitChat.callPeerNoAnswer') : t('KitChat.callTimeout')
    default:
      return t('KitChat.customMessage')
  }
}

/** The call type of a signalling record: voice or video. */
export function callType(info: SignalingInfo): number {
  return parseCallData(info).call_type ?? CALL_TYPE_VOICE
}
