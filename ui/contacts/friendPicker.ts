// The friend selection dialog as a call: a screen asks for friends and gets the chosen user IDs
// (empty when the user cancels). One dialog at a time; a new ask cancels the open one.
import { shallowRef } from 'vue'
import { KitUserService } from '@/chat-service'
import type { UserProfile } from '@/chat-service'
import type { SelectOption } from '@/chat/dialogs/SelectDialog.vue'

export interface FriendPickOptions {
  title: string
  multiple: boolean
  /** Offered beside the friends (the built-in robot, for instance). */
  extraOptions?: SelectOption[]
}

interface OpenPick extends FriendPickOptions {
  resolve(ids: string[]): void
}

export const openPick = shallowRef<OpenPick | null>(null)

export function pickFriends(options: FriendPickOptions): Promise<string[]> {
  openPick.value?.resolve([])
  return new Promise((resolve) => {
    openPick.value = {
      ...options,
      resolve: (ids) => {
        openPick.value = null
        resolve(ids)
      },
    }
  })
}

/** A user by exact user ID, as an option of the dialog; null when there is none. */
export async function lookupUserOption(userId: string): Promise<SelectOption | null> {
  const id = userId.trim()
  if (!id) return null
  const { data } = await KitUserService.getUserProfile({ userIDList: [id] })
  const profile = (Array.isArray(data) ? data[0] : undefined) as UserProfile | undefined
  return profile ? { id: profile.userID, name: profile.nick || profile.userID, avatar: profile.avatar } : null
}
