// The panels at the right edge of the chat column (in "h5" pop-ups over the chat): the group panel
// and the in-conversation search. Each feature registers its panel under its own kind; one panel is
// open at a time, and opening another closes the first.
import { readonly, ref, shallowReactive, type Component } from 'vue'

export type SidePanelKind = 'group' | 'search'

const panels = shallowReactive(new Map<SidePanelKind, Component>())
const open = ref<SidePanelKind | null>(null)

export function registerSidePanel(kind: SidePanelKind, component: Component): void {
  panels.set(kind, component)
}

export function openSidePanel(kind: SidePanelKind): void {
  if (panels.has(kind)) open.value = kind
}

/** Closes `kind` when it is the open one, or whatever is open when no kind is given. */
export function closeSidePanel(kind?: SidePanelKind): void {
  if (!kind || open.value === kind) open.value = null
}

export const openSidePanelKind = readonly(open)

/** The component of the open panel, if any. */
export function openSidePanelView(): Component | undefined {
  return open.value ? panels.get(open.value) : undefined
}
