// The message view's virtual list. It runs on virtua's core, the same size store and scroll driver
// as virtua's Vue components, so measuring, holding the place when older rows come in above and
// scrolling to a row behave the same. The difference is how a row is drawn: virtua's component
// wraps every row in a component of its own, with reactive props, three derived values and a
// watcher. A long history builds and drops rows by the thousand while it is scrolled, and those
// wrappers had become most of what the garbage collector copied and traced, in pauses long enough
// to stall a frame. Here a row is one positioned element, and the list measures them all itself.
import {
  computed,
  defineComponent,
  h,
  onMounted,
  onUnmounted,
  onUpdated,
  ref,
  shallowRef,
  watch,
  type PropType,
  type SlotsType,
  type VNode,
} from 'vue'
import * as untypedCore from 'virtua/unstable_core'

// The core ships without type declarations; this is the part of it the list uses. The package
// version is pinned because the core's interface is not a stable one.
type ScrollAlign = 'start' | 'center' | 'end' | 'nearest'
interface ListLayout {
  $isSizeEqual(index: number, size?: number): boolean
}
interface VirtualStore {
  $getStateVersion(): number
  $getRange(bufferSize?: number): [number, number]
  $getItemOffset(index: number): number
  $getScrollOffset(): number
  $getViewportSize(): number
  $getTotalSize(): number
  $isScrolling(): boolean
  $subscribe(events: number, listener: () => void): () => void
  $update(action: number, ...args: unknown[]): void
  $dispose(): void
}
interface ContainerDriver {
  $observe(root: HTMLElement): void
  $observeItem(el: HTMLElement, index: number): () => void
  $scroll(index: number, options?: { align?: ScrollAlign; smooth?: boolean; offset?: number }): Promise<void>
  $effect(): void
  $dispose(): void
}
const core = untypedCore as unknown as {
  ACTION_ITEMS_LENGTH_CHANGE: number
  ACTION_START_OFFSET_CHANGE: number
  UPDATE_VIRTUAL_STATE: number
  UPDATE_SCROLL_EVENT: number
  createListLayout(length: number, itemSize?: number): ListLayout
  createVirtualStore(layout: ListLayout): VirtualStore
  createContainerDriver(store: VirtualStore, layout: ListLayout, horizontal: boolean): ContainerDriver
  getScrollSize(store: VirtualStore): number
}

/** What the message list asks of its virtual list. */
export interface VirtualRowsHandle {
  readonly scrollOffset: number
  readonly scrollSize: number
  readonly viewportSize: number
  getItemOffset(index: number): number
  scrollToIndex(index: number, options?: { align?: ScrollAlign; smooth?: boolean }): void
}

export default defineComponent({
  name: 'VirtualRows',
  props: {
    data: { type: Array as PropType<readonly unknown[]>, required: true },
    /** A row's identity: rows are kept and moved by it, not redrawn, when others come in. */
    itemKey: { type: Function as PropType<(item: unknown) => string>, required: true },
    /** Older items were added in front: keep the distance from the end rather than from the start. */
    shift: { type: Boolean, default: false },
    bufferSize: { type: Number, default: 200 },
    /** Height of what the scroller shows above the list. */
    startMargin: { type: Number, default: 0 },
  },
  emits: { scroll: (_offset: number) => true },
  slots: Object as SlotsType<{ default: { item: unknown; index: number } }>,
  setup(props, { emit, expose, slots }) {
    const layout = core.createListLayout(props.data.length)
    const store = core.createVirtualStore(layout)
    const driver = core.createContainerDriver(store, layout, false)
    const version = ref(store.$getStateVersion())
    const unsubscribe = [
      store.$subscribe(core.UPDATE_VIRTUAL_STATE, () => (version.value = store.$getStateVersion())),
      store.$subscribe(core.UPDATE_SCROLL_EVENT, () => emit('scroll', store.$getScrollOffset())),
    ]
    const range = computed<[number, number]>((previous) => {
      void version.value
      const next = store.$getRange(props.bufferSize)
      return previous && previous[0] === next[0] && previous[1] === next[1] ? previous : next
    })
    const root = shallowRef<HTMLElement | null>(null)

    // Each drawn row's element is measured under its current index; a row's index changes when
    // older rows come in above it, and then it is measured under the new one.
    const measured = new Map<Element, { index: number; stop: () => void }>()
    let drawnFrom = 0
    function measureRows() {
      const el = root.value
      if (!el) return
      let index = drawnFrom
      for (const row of el.children) {
        const entry = measured.get(row)
        if (entry?.index !== index) {
          entry?.stop()
          measured.set(row, { index, stop: driver.$observeItem(row as HTMLElement, index) })
        }
        index++
      }
      // A row that left the range has been taken out of the list.
      for (const [row, entry] of measured) {
        if (row.parentNode !== el) {
          entry.stop()
          measured.delete(row)
        }
      }
    }

    let frame = 0
    onMounted(() => {
      // The scroller's size is read a frame later, when the page around the list is laid out.
      frame = requestAnimationFrame(() => {
        frame = 0
        if (root.value) driver.$observe(root.value)
      })
      measureRows()
    })
    onUpdated(measureRows)
    onUnmounted(() => {
      cancelAnimationFrame(frame)
      // Disposing of the driver also ends the measuring of every row.
      for (const stop of unsubscribe) stop()
      store.$dispose()
      driver.$dispose()
    })
    watch(
      () => props.data.length,
      (length) => store.$update(core.ACTION_ITEMS_LENGTH_CHANGE, length, props.shift),
    )
    watch(
      () => props.startMargin,
      (margin) => store.$update(core.ACTION_START_OFFSET_CHANGE, margin),
      { immediate: true },
    )
    // After the rows are in the page: keeps the place when sizes above the viewport changed.
    watch(version, () => driver.$effect(), { flush: 'post' })

    const handle: VirtualRowsHandle = {
      get scrollOffset() {
        return store.$getScrollOffset()
      },
      get scrollSize() {
        return core.getScrollSize(store)
      },
      get viewportSize() {
        return store.$getViewportSize()
      },
      getItemOffset: (index) => store.$getItemOffset(index),
      scrollToIndex: (index, options) => void driver.$scroll(index, options),
    }
    expose(handle)

    return () => {
      // Offsets and sizes change with the state even when the range stays the same.
      void version.value
      const [from, to] = range.value
      drawnFrom = from
      const rows: VNode[] = []
      for (let index = from; index <= to; index++) {
        const item = props.data[index]
        const unmeasured = layout.$isSizeEqual(index)
        rows.push(
          h(
            'div',
            {
              key: props.itemKey(item),
              class: 'virtual-rows__row',
              // Only what changes per row is set inline: every mounted row pays for each property.
              style: { top: `${store.$getItemOffset(index)}px`, visibility: unmeasured ? 'hidden' : undefined },
            },
            slots.default({ item, index }),
          ),
        )
      }
      return h(
        'div',
        {
          ref: root,
          class: 'virtual-rows',
          style: {
            height: `${store.$getTotalSize()}px`,
            pointerEvents: store.$isScrolling() ? 'none' : undefined,
          },
        },
        rows,
      )
    }
  },
})
