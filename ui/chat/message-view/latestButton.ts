// When the message list offers "回到最新位置": the reader is well away from the newest message, or
// the newest message of the conversation is not among the loaded ones.

export interface ListPosition {
  /** How far the end of the list is below the bottom of the viewport, px. */
  spaceBelow: number
  /** The viewport's height, px; 0 while the list is not laid out yet. */
  viewportSize: number
  /** Messages loaded into the list. */
  loadedCount: number
  /** Time of the newest loaded message; 0 when none is. */
  newestLoadedTime: number
  /** Time of the conversation's last message; 0 when it has none. */
  lastMessageTime: number
}

export function latestButtonShown(p: ListPosition): boolean {
  // An emptied conversation (history cleared) still names its old last message, but there is
  // nothing below to go back to. A list not laid out yet has no viewport, and any row would look
  // far below it; it is measured again once it has one.
  if (p.loadedCount === 0 || p.viewportSize <= 0) return false
  return p.spaceBelow > 2 * p.viewportSize || (p.lastMessageTime > 0 && p.newestLoadedTime < p.lastMessageTime)
}
