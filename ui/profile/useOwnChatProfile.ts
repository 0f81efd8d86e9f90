// The signed-in user's own chat profile: loaded once, then taken over whenever the chat engine
// reports a new one, and loaded again when the real identity is back.
import { onBeforeUnmount, onMounted, shallowRef } from 'vue'
import { KitStore, KitUserService, type UserProfile } from '@/chat-service'

export function useOwnChatProfile() {
  const profile = shallowRef<UserProfile | null>(null)

  async function load(): Promise<void> {
    try {
      const { data } = await KitUserService.getUserProfile()
      profile.value = (Array.isArray(data) ? data[0] : data) ?? profile.value
    } catch (error) {
      console.warn('getUserProfile failed', error)
    }
  }

  const handlers = {
    userProfile: (next: UserProfile | null) => {
      if (next) profile.value = next
    },
  }
  const reload = () => void load()

  onMounted(() => {
    KitStore.watch('user', handlers)
    window.addEventListener('morvalen:identity-restored-real', reload)
    void load()
  })
  onBeforeUnmount(() => {
    KitStore.unwatch('user', handlers)
    window.removeEventListener('morvalen:identity-restored-real', reload)
  })

  return { profile, load }
}
