// How contact entries are named and labelled in the list and on the card.
import { TYPES } from '@/chat-service'
import type { ContactItem } from '@/friends'
import { displayUserId } from '@/friends'
import { t } from '@/i18n'

/** Remark, group name, nickname, group ID, else the user ID as a person may read it. */
export function contactName(item: ContactItem): string {
  return (
    item.remark ||
    item.name ||
    item.nick ||
    item.profile?.nick ||
    item.groupID ||
    displayUserId(item.userID ?? item.profile?.userID)
  )
}

const GROUP_TYPE_KEYS: Record<string, string> = {
  [TYPES.GRP_WORK]: 'KitContact.groupWork',
  [TYPES.GRP_PUBLIC]: 'KitContact.groupPublic',
  [TYPES.GRP_AVCHATROOM]: 'KitContact.groupAVChatRoom',
  [TYPES.GRP_MEETING]: 'KitContact.groupMeeting',
  [TYPES.GRP_COMMUNITY]: 'KitContact.groupCommunity',
}

export const groupTypeLabel = (type: string | undefined): string =>
  type && GROUP_TYPE_KEYS[type] ? t(GROUP_TYPE_KEYS[type]) : (type ?? '')
