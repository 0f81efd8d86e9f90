// What the contact card offers for the item it shows. The friend action of a user follows a fixed
// precedence: blacklist, application, friendship, pending request, then a new request.
import { FRIEND_APPLICATION_SENT_BY_ME, FRIEND_APPLICATION_SENT_TO_ME, TYPES } from '@/chat-service'

export type CardButton =
  | 'refuse'
  | 'agree'
  | 'dismissGroup'
  | 'quitGroup'
  | 'enterGroup'
  | 'deleteFriend'
  | 'sendMessage'
  | 'pending'
  | 'sendApplication'

export interface CardState {
  kind: 'user' | 'group' | 'application'
  applicationType?: string
  isFriend: boolean
  isBlacklisted: boolean
  hasPending: boolean
  /** Groups: the user's role in the group. */
  role?: string
}

export interface CardLayout {
  buttons: CardButton[]
  /** The text area for the wording of a new request. */
  wordingInput: boolean
  remarkField: boolean
  blacklistSwitch: boolean
  /** Applications: the wording they came with. */
  wordingLine: boolean
}

export function cardLayout(state: CardState): CardLayout {
  const none: CardLayout = { buttons: [], wordingInput: false, remarkField: false, blacklistSwitch: false, wordingLine: false }
  if (state.kind === 'group') {
    const leave: CardButton = state.role === TYPES.GRP_MBR_ROLE_OWNER ? 'dismissGroup' : 'quitGroup'
    return { ...none, buttons: [leave, 'enterGroup'] }
  }
  if (state.kind === 'application') {
    return {
      ...none,
      wordingLine: true,
      buttons: state.applicationType === FRIEND_APPLICATION_SENT_TO_ME ? ['refuse', 'agree'] : [],
    }
  }
  if (state.isBlacklisted) return { ...none, blacklistSwitch: true }
  const layout: CardLayout = { ...none, remarkField: true, blacklistSwitch: state.isFriend }
  if (state.isFriend) return { ...layout, buttons: ['deleteFriend', 'sendMessage'] }
  if (state.hasPending) return { ...layout, buttons: ['pending'] }
  return { ...layout, wordingInput: true, buttons: ['sendApplication'] }
}

export const isSentByMe = (type: string | undefined): boolean => type === FRIEND_APPLICATION_SENT_BY_ME
