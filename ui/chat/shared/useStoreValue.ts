// Reactive views of the chat engine's stores for components: the value follows the store key
// while the calling component lives.
import { computed, onScopeDispose, shallowRef, type ComputedRef, type ShallowRef } from 'vue'
import { KitStore } from '@/chat-service'
import type { StoreHandlers, StoreName, StoreShapes } from '@/chat-service'

export function useStoreValue<S extends StoreName, K extends keyof StoreShapes[S] & string>(
  store: S,
  key: K,
): ShallowRef<StoreShapes[S][K]> {
  const value = shallowRef(KitStore.getData(store, key)) as ShallowRef<StoreShapes[S][K]>
  const handlers = {
    [key]: (next: StoreShapes[S][K]) => {
      value.value = next
    },
  } as unknown as StoreHandlers<S>
  KitStore.watch(store, handlers)
  onScopeDispose(() => KitStore.unwatch(store, handlers))
  return value
}

/** Whether read receipts are on: the user shows them and the application allows them. */
export function useReadReceiptsOn(): ComputedRef<boolean> {
  const shown = useStoreValue('user', 'displayMessageReadReceipt')
  const allowed = useStoreValue('application', 'enabledMessageReadReceipt')
  return computed(() => !!shown.value && !!allowed.value)
}
