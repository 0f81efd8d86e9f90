// Opening a real user's profile in the contact view, and the checks before a private chat: within
// a VIP group context a private chat is held between real identities and only between friends.
import { identityHooks } from '@/app/identityHooks'
import {
  FRIEND_CHECK_TYPE_BOTH,
  FRIEND_RELATION_BOTH_WAY,
  KitConversationService,
  KitFriendService,
  KitUserService,
  TYPES,
} from '@/chat-service'
import type { Message, UserProfile } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { parseGroupIdFromConversationId, patchLoginInfo } from '@/session'
import { isGroupItem, showContact, type ContactItem } from './contactItem'
import { errorText } from './errorText'
import { ensureRealIdentity, getVipContextGroupId, isShadowUserId } from './identity'

const NOTICE_MS = 3000
const NO_PERMISSION_MS = 2500


/** Friends from the list count at once; anyone else only when the service says both ways. */
export async function isContactFriend(item: ContactItem | null | undefined): Promise<boolean> {
  if (!item || isGroupItem(item) || !item.userID) return false
  if (item.addTime) return true
  try {
    const { data } = await KitFriendService.checkFriend({ userIDList: [item.userID], type: FRIEND_CHECK_TYPE_BOTH })
    return data.successUserIDList[0]?.relation === FRIEND_RELATION_BOTH_WAY
  } catch (error) {
    console.warn('checkFriend error', error)
    throw error
  }
}

function switchToContacts(): void {
  const switchNavBar = (window as unknown as { morvalenSwitchNavBar?: (name: string) => void }).morvalenSwitchNavBar
  switchNavBar?.('relation')
}

/** Puts a real user's profile on the contact card, keeping the group it was reached from. */
export async function showRealUserProfile(userId: string, notice?: string, groupId?: string): Promise<void> {
  if (!userId || isShadowUserId(userId)) throw new Error(t('KitContact.noPermission'))
  await ensureRealIdentity()
  const { data } = await KitUserService.getUserProfile({ userIDList: [userId] })
  const profile = (Array.isArray(data) ? data[0] : undefined) as UserProfile | undefined
  if (!profile) throw new Error(t('KitContact.userNotFound'))
  const context = (groupId ?? '').trim() || getVipContextGroupId()
  const item: ContactItem = { ...profile }
  if (context) {
    patchLoginInfo({ groupFriendContextGroupId: context })
    item.mvGroupFriendContext = context
  }
  showContact(item)
  if (notice) toast.warning(notice, NOTICE_MS)
  switchToContacts()
}

export async function openVipGroupUserProfile(memberId: string): Promise<void> {
  const context = getVipContextGroupId()
  if (!memberId || !context) return
  const resolved = await identityHooks().resolveRealMemberIdentity(memberId, context)
  if (!resolved) return
  if (!resolved.realUserId) return void toast.warning(resolved.message || t('KitContact.noPermission'), NO_PERMISSION_MS)
  await showRealUserProfile(
    resolved.realUserId,
    resolved.needAddFriend ? t('KitContact.addFriendBeforeChat') : undefined,
    context,
  )
}

/** The user ID to chat with privately, or null when the chat may not open (yet). */
export async function resolveC2CChatUserId(userId: string): Promise<string | null> {
  if (!userId) return null
  const context = getVipContextGroupId()
  if (!context) return userId
  const resolved = await identityHooks().resolveRealMemberIdentity(userId, context)
  if (!resolved) return userId
  if (resolved.realUserId && resolved.needAddFriend) {
    await showRealUserProfile(resolved.realUserId, t('KitContact.addFriendBeforeChat'), context)
    return null
  }
  if (resolved.realUserId) {
    await ensureRealIdentity()
    return resolved.realUserId
  }
  toast.warning(resolved.message || t('KitContact.noPermission'), NO_PERMISSION_MS)
  return null
}

/** Opens the conversation of a contact card; true when it opened. */
export async function enterConversationFromContact(item: ContactItem): Promise<boolean> {
  let conversationId: string
  if (isGroupItem(item)) {
    conversationId = `${TYPES.CONV_GROUP}${item.groupID}`
  } else {
    let chatUserId: string | null
    try {
      chatUserId = await resolveC2CChatUserId(item.userID ?? '')
    } catch (error) {
      toast.error(errorText(error) || t('KitContact.noPermission'))
      return false
    }
    if (!chatUserId) return false
    conversationId = `${TYPES.CONV_C2C}${chatUserId}`
  }
  try {
    await KitConversationService.switchConversation(conversationId)
    return true
  } catch (error) {
    console.warn('switch conversation failed:', error)
    toast.error(t('KitContact.enterConversationFailed'))
    return false
  }
}

/** The message view's avatar click on a group message: the member's real profile. */
export async function openMemberProfile(message: Pick<Message, 'conversationID' | 'from' | 'flow'>): Promise<void> {
  const groupId = parseGroupIdFromConversationId(message.conversationID)
  if (!groupId || !message.from || message.flow === 'out') return
  patchLoginInfo({ groupFriendContextGroupId: groupId, vipContextGroupId: groupId, activeVipGroupId: groupId })
  try {
    if (identityHooks().isVipGroupId(groupId)) await openVipGroupUserProfile(message.from)
    else await showRealUserProfile(message.from, undefined, groupId)
  } catch (error) {
    console.warn('open member profile failed:', error)
  }
}
