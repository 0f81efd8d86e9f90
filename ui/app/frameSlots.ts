// Views that later features place into the frame: the profile summary and settings menu, the
// contacts pane, the global update dialog. A feature registers its component when it loads; the
// frame shows whatever is registered and leaves the place empty otherwise.
import { shallowReactive, type Component } from 'vue'

export type FrameSlot =
  /** "pc": the profile summary in the navigation bar's header. */
  | 'profileSummary'
  /** "pc": the settings menu that opens from the navigation bar; props `visible`, emits `close`. */
  | 'settingsMenu'
  /** "h5": the profile tab (profile view with its settings). */
  | 'profilePane'
  /** The contacts view; emits `open-conversation`. */
  | 'relationPane'
  /** The contacts view's friend picker, kept mounted beside the message pane. */
  | 'friendPicker'
  /** The group creation dialog, kept mounted beside the message pane. */
  | 'groupCreateDialog'
  /** Above the messages of a group the user belongs to (pending join requests). */
  | 'chatAboveMessages'
  /** Global search above the conversation list. */
  | 'globalSearch'
  /** Extra tools at the end of the composer's toolbar. The panels they open are side panels (sidePanels.ts). */
  | 'chatToolbar'
  /** The update dialog beside every page. */
  | 'updateDialog'
  /** Inside About: the program version and the "check for updates" button. */
  | 'aboutVersion'

const slots = shallowReactive(new Map<FrameSlot, Component>())

export function registerFrameView(slot: FrameSlot, component: Component): void {
  slots.set(slot, component)
}

export function frameView(slot: FrameSlot): Component | undefined {
  return slots.get(slot)
}
