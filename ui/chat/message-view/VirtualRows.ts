// The message view's virtual list. It runs on virtua's core, the same size store and scroll driver
// as virtua's Vue components, so measuring, holding the place when older rows come in above and
// scrolling to a row behave the same. The difference is how a row is drawn: virtua's component
// wraps every row in a component of its own, with reactive props, three derived values and a
// watcher. A long history builds and drops rows by the thousand while it is scrolled, and those
// wrappers had become most of what the garbage collector copied and traced, in pauses long enough
// to stall a frame. Here a row is one positioned element, and the list measures them all itself.
import {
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

/** Most rows that were not drawn before built in one frame. */
const NEW_ROWS_PER_FRAME = 4
/**
 * Wall-clock time the new rows of one frame may take to build and put in the page. The rows a
 * frame gets follow from what the last ones took: on a machine busy with other work a row takes
 * several times longer by the clock, the rest of the frame too, and four rows then made tasks of
 * over 50 ms out of 13 ms of the page's own work.
 */
const NEW_ROWS_BUDGET_MS = 6

/** How many new rows the next frame can afford, after `built` of them took `elapsedMs`. */
export function affordableRows(elapsedMs: number, built: number): number {
  const perRow = Math.max(elapsedMs, 0) / Math.max(built, 1)
  if (perRow === 0) return NEW_ROWS_PER_FRAME
  return Math.max(1, Math.min(NEW_ROWS_PER_FRAME, Math.floor(NEW_ROWS_BUDGET_MS / perRow)))
}
/** How long after its first rows a list counts as being opened. */
const OPENING_MS = 1000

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
    // The list is drawn again only when what it draws changes. A scroll event changes the store's
    // state every time, but what is drawn only when the range of rows reaches further or the
    // scrolling starts or stops; sizes, the number of rows and the space above move rows, so every
    // other change is drawn. The store calls its listeners in the order they came, so the scroll
    // listener has noted a scroll by the time the state listener runs.
    const version = ref(store.$getStateVersion())
    const redraws = ref(0)
    let scrolledAt = 0
    let drawnFrom = 0
    let drawnTo = -1
    let drawnScrolling = false
    function drawsTheSame(): boolean {
      const [from, to] = store.$getRange(props.bufferSize)
      return from === drawnFrom && to === drawnTo && store.$isScrolling() === drawnScrolling
    }
    const unsubscribe = [
      store.$subscribe(core.UPDATE_SCROLL_EVENT, () => {
        scrolledAt = store.$getStateVersion()
        emit('scroll', store.$getScrollOffset())
      }),
      store.$subscribe(core.UPDATE_VIRTUAL_STATE, () => {
        const now = store.$getStateVersion()
        version.value = now
        if (now === scrolledAt && drawsTheSame()) return
        redraws.value++
      }),
    ]
    const root = shallowRef<HTMLElement | null>(null)

    // Each drawn row's element is measured under its current index; a row's index changes when
    // older rows come in above it, and then it is measured under the new one.
    const measured = new Map<Element, { index: number; stop: () => void }>()
    // The index of each drawn row, in the order of the root's children.
    let drawnIndexes: number[] = []
    function measureRows() {
      const el = root.value
      if (!el) return
      let child = 0
      for (const row of el.children) {
        const index = drawnIndexes[child++]
        if (index === undefined) break
        const entry = measured.get(row)
        if (entry?.index !== index) {
          entry?.stop()
          measured.set(row, { index, stop: driver.$observeItem(row as HTMLElement, index) })
        }
      }
      // A row that left the range has been taken out of the list.
      for (const [row, entry] of measured) {
        if (row.parentNode !== el) {
          entry.stop()
          measured.delete(row)
        }
      }
    }

    // Rows that come into the range are built a few per frame. A jump through a long history (to
    // its top, or a page of older messages going in above) brings a whole viewport of new rows at
    // once, and building them in one task held up the frame for longer than a user notices. The
    // rows already drawn stay; the new rows in view come first, then those nearest to it. A list
    // that is being opened (its first rows, then the move to its newest message and the sizes
    // found on the way) is drawn at once, as it always was.
    const drawnKeys = new Set<string>()
    let openingUntil = 0
    let rowsPerFrame = NEW_ROWS_PER_FRAME
    // The frame being built: when its render began and how many new rows it took.
    let buildingSince = 0
    let buildingRows = 0
    /** After the new rows are in the page: how many the next frame can afford. */
    function learnRowCost() {
      if (!buildingRows) return
      rowsPerFrame = affordableRows(performance.now() - buildingSince, buildingRows)
      buildingRows = 0
    }
    const moreToDraw = ref(0)
    let drawFrame = 0
    function drawRestNextFrame() {
      if (drawFrame) return
      drawFrame = requestAnimationFrame(() => {
        drawFrame = 0
        moreToDraw.value++
      })
    }
    /** Which indexes of [from, to] are drawn now: all that are drawn already, and some new ones. */
    function rowsToDraw(from: number, to: number): number[] {
      const all: number[] = []
      for (let index = from; index <= to; index++) all.push(index)
      if (drawnKeys.size === 0) openingUntil = performance.now() + OPENING_MS
      if (performance.now() < openingUntil) return all
      const top = store.$getScrollOffset()
      const bottom = top + store.$getViewportSize()
      const distance = (index: number) => {
        const start = store.$getItemOffset(index)
        const end = index + 1 < props.data.length ? store.$getItemOffset(index + 1) : start
        return end <= top ? top - end : start >= bottom ? start - bottom : 0
      }
      const fresh = all.filter((index) => !drawnKeys.has(props.itemKey(props.data[index])))
      buildingSince = performance.now()
      buildingRows = Math.min(fresh.length, rowsPerFrame)
      if (fresh.length <= rowsPerFrame) return all
      const nearest = fresh
        .map((index) => ({ index, distance: distance(index) }))
        .sort((a, b) => a.distance - b.distance)
        .slice(0, rowsPerFrame)
      const now = new Set(nearest.map((row) => row.index))
      drawRestNextFrame()
      return all.filter((index) => now.has(index) || drawnKeys.has(props.itemKey(props.data[index])))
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
    onUpdated(() => {
      measureRows()
      learnRowCost()
    })
    onUnmounted(() => {
      cancelAnimationFrame(frame)
      cancelAnimationFrame(drawFrame)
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
      void redraws.value
      void moreToDraw.value
      const [from, to] = store.$getRange(props.bufferSize)
      drawnFrom = from
      drawnTo = to
      drawnScrolling = store.$isScrolling()
      drawnIndexes = rowsToDraw(from, to)
      drawnKeys.clear()
      const rows: VNode[] = []
      for (const index of drawnIndexes) {
        const item = props.data[index]
        const key = props.itemKey(item)
        drawnKeys.add(key)
        const unmeasured = layout.$isSizeEqual(index)
        rows.push(
          h(
            'div',
            {
              key,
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
            pointerEvents: drawnScrolling ? 'none' : undefined,
          },
        },
        rows,
      )
    }
  },
})
