// What a friend application's result code means to the user.
import { t } from '@/i18n'

export const FRIEND_ADDED = 0
export const FRIEND_APPLICATION_WAITING = 30539
export const FRIEND_ALREADY = 30015
export const FRIEND_REFUSED_BY_PEER = 30516
export const FRIEND_NOT_AUTHORISED = 38005

const ALREADY_FRIENDS_MARK = 'Friend_Exist'

/** The text of a result; rows are tried from the top. */
export function friendResultText(code: number, message: string): string {
  if (code === FRIEND_ADDED) return t('KitContact.friendAdded')
  if (code === FRIEND_APPLICATION_WAITING) return t('KitContact.friendApplicationWaiting')
  if (code === FRIEND_ALREADY || message.includes(ALREADY_FRIENDS_MARK)) return t('KitContact.alreadyFriends')
  if (code === FRIEND_REFUSED_BY_PEER) return t('KitContact.peerRefusesFriends')
  if (code === FRIEND_NOT_AUTHORISED) return t('KitContact.addByMorvalenIdOnly')
  return message || t('KitContact.addFailedCode', { code })
}

/** Codes after which the two are friends or an application waits. */
export const isFriendResultSuccess = (code: number): boolean =>
  code === FRIEND_ADDED || code === FRIEND_APPLICATION_WAITING || code === FRIEND_ALREADY

function field(source: unknown, name: string): unknown {
  return source && typeof source === 'object' ? (source as Record<string, unknown>)[name] : undefined
}

/** Code and message of an add result, wherever the service put them. */
export function readAddResult(result: unknown): { code: number; message: string } {
  const data = field(result, 'data')
  const first = (names: Array<[unknown, string]>) => names.map(([o, n]) => field(o, n)).find((v) => v !== undefined && v !== null)
  const code = Number(first([[data, 'code'], [result, 'code'], [data, 'resultCode'], [result, 'resultCode']]) ?? 0)
  const message = first([[data, 'message'], [result, 'message'], [data, 'resultInfo'], [result, 'resultInfo']])
  return { code: Number.isFinite(code) ? code : 0, message: message === undefined ? '' : String(message) }
}
