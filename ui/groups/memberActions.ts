// The member changes of the panel. Each opens the selection dialog with its own title and source
// list, then runs the change on the chat service and reloads the group.
import { openSidePanel } from '@/app/sidePanels'
import { CHAT_ERROR, KitConversationService, KitFriendService, KitGroupService, KitStore, TYPES } from '@/chat-service'
import type { GroupMember } from '@/chat-service'
import { isShadowUserId } from '@/friends'
import { t } from '@/i18n'
import { confirmDialog } from '@/kit/confirm'
import { toast } from '@/kit/toast'
import { errorText, memberName, selection, type Selection } from './panelState'
import { displayNameForOwnedMember, isVipGroupId, runWithRealIdentity, withoutShadowIds } from './vipHooks'

const MUTE_SECONDS = 30 * 24 * 3600

interface Context {
  groupId: string
  selfId: string
  ownerView: boolean
  members: readonly GroupMember[]
  admins: readonly GroupMember[]
  plainMembers: readonly GroupMember[]
  muted: readonly GroupMember[]
  refresh: () => Promise<void>
}

/**
 * The name a member is listed under in the admin tab's lists: in a group protected by shadow
 * identities its owner sees who stands behind a shadow member, as far as the identity feature
 * knows.
 */
export function listedName(ctx: Context, m: GroupMember): string {
  if (ctx.ownerView && isShadowUserId(m.userID) && isVipGroupId(ctx.groupId)) {
    return displayNameForOwnedMember(ctx.groupId, m.userID, m.nameCard || m.nick)
  }
  return memberName(m)
}

const options = (ctx: Context, list: readonly GroupMember[], named = false) =>
  list.map((m) => ({ id: m.userID, name: named ? listedName(ctx, m) : memberName(m), avatar: m.avatar }))

function choose(title: string, multiple: boolean, list: Selection['options'], done: Selection['done']) {
  selection.value = { title, multiple, options: list, done }
}

const KNOWN_FAILURES: Record<number, string> = {
  [CHAT_ERROR.USER_NOT_FOUND]: 'KitGroup.userMissing',
  [CHAT_ERROR.NOT_GROUP_MEMBER]: 'KitGroup.notMember',
}

const failure = (e: unknown, fallback = '') => {
  const key = KNOWN_FAILURES[(e as { code?: number } | null)?.code ?? 0]
  const text = key ? t(key) : errorText(e) || fallback
  if (text) toast.error(text)
}

async function run(ctx: Context, change: () => Promise<unknown>, success?: string) {
  try {
    await change()
    if (success) toast.success(success)
  } catch (e) {
    failure(e)
  }
  await ctx.refresh()
}

/**
 * A sign-in (the round trip to the real identity and back) starts the engine with nothing open;
 * the user was in this group's panel and stays there.
 */
async function reopenAfterSignIn(groupId: string): Promise<void> {
  const conversationId = `${TYPES.CONV_GROUP}${groupId}`
  if (!groupId || KitStore.getData('conversation', 'currentConversationID') === conversationId) return
  await KitConversationService.switchConversation(conversationId).catch((e) => console.warn('[groups] reopen:', e))
  openSidePanel('group')
}

export async function addMembers(ctx: Context): Promise<void> {
  let friends: Awaited<ReturnType<typeof KitFriendService.getFriendList>>['data'] = []
  try {
    // The friends are the real identity's, also while a VIP group's shadow is signed in.
    friends = (await runWithRealIdentity(() => KitFriendService.getFriendList())).data
  } catch (e) {
    failure(e)
  }
  await reopenAfterSignIn(ctx.groupId)
  const inGroup = new Set(ctx.members.map((m) => m.userID))
  const list = friends
    .filter((f) => !inGroup.has(f.userID) && !isShadowUserId(f.userID))
    .map((f) => ({ id: f.userID, name: f.remark || f.profile?.nick || f.userID, avatar: f.profile?.avatar }))
  choose(t('KitGroup.addMembers'), true, list, async (ids) => {
    const userIDList = withoutShadowIds(ids)
    if (!userIDList.length) return void toast.error(t('KitGroup.noInvitees'))
    try {
      await KitGroupService.addGroupMember({ groupID: ctx.groupId, userIDList })
      toast.success(t('KitGroup.invited'))
    } catch (e) {
      failure(e, t('KitGroup.inviteFailed'))
    }
    await ctx.refresh()
  })
}

export function removeMembers(ctx: Context): void {
  const list = options(
    ctx,
    ctx.members.filter((m) => m.userID !== ctx.selfId),
  )
  choose(t('KitGroup.removeMembers'), true, list, (ids) => removeChosen(ctx, ids))
}

export async function removeChosen(ctx: Context, ids: string[]): Promise<void> {
  if (!ids.length) return
  const sure = await confirmDialog({
    title: t('KitGroup.removeMembers'),
    message: t(ids.length === 1 ? 'KitGroup.removeOne' : 'KitGroup.removeSeveral'),
    danger: true,
  })
  if (sure) await run(ctx, () => KitGroupService.deleteGroupMember({ groupID: ctx.groupId, userIDList: ids, reason: '' }))
}

export function addAdmin(ctx: Context): void {
  choose(t('KitGroup.addAdmin'), false, options(ctx, ctx.plainMembers, true), ([id]) =>
    id ? run(ctx, () => KitGroupService.setGroupMemberRole({ groupID: ctx.groupId, userID: id, role: TYPES.GRP_MBR_ROLE_ADMIN })) : undefined,
  )
}

export function removeAdmin(ctx: Context): void {
  choose(t('KitGroup.removeAdmin'), false, options(ctx, ctx.admins, true), ([id]) =>
    id ? run(ctx, () => KitGroupService.setGroupMemberRole({ groupID: ctx.groupId, userID: id, role: TYPES.GRP_MBR_ROLE_MEMBER })) : undefined,
  )
}

export function transferOwner(ctx: Context): void {
  const list = options(
    ctx,
    ctx.members.filter((m) => m.userID !== ctx.selfId),
  )
  choose(t('KitGroup.transfer'), false, list, ([id]) =>
    id ? run(ctx, () => KitGroupService.changeGroupOwner({ groupID: ctx.groupId, newOwnerID: id })) : undefined,
  )
}

export function muteMember(ctx: Context): void {
  const mutedIds = new Set(ctx.muted.map((m) => m.userID))
  const source = ctx.ownerView ? ctx.members.filter((m) => m.userID !== ctx.selfId) : ctx.plainMembers
  choose(t('KitGroup.addMuted'), false, options(ctx, source.filter((m) => !mutedIds.has(m.userID)), true), ([id]) =>
    id ? run(ctx, () => KitGroupService.setGroupMemberMuteTime({ groupID: ctx.groupId, userID: id, muteTime: MUTE_SECONDS })) : undefined,
  )
}

export function unmuteMember(ctx: Context): void {
  choose(t('KitGroup.removeMuted'), false, options(ctx, ctx.muted, true), ([id]) =>
    id ? run(ctx, () => KitGroupService.setGroupMemberMuteTime({ groupID: ctx.groupId, userID: id, muteTime: 0 })) : undefined,
  )
}
