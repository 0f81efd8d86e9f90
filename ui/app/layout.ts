// "pc" for desktop browsers and the desktop program, "h5" for phones and tablets. Decided once at
// start: a window resized narrow is still a desktop and keeps the desktop layout.
export type LayoutKind = 'pc' | 'h5'

const PHONE_AGENT = /Android|iPhone|iPod|Windows Phone|SymbianOS|OpenHarmony/i
const TABLET_AGENT = /iPad|Tablet|PlayBook|Silk|Kindle/i
const TABLET_MAX_SCREEN = 1366

export interface LayoutProbe {
  userAgent: string
  maxTouchPoints: number
  screenWidth: number
  screenHeight: number
  /** The desktop shell's script bridge is present. */
  inDesktopShell: boolean
}

export function detectLayout(probe: LayoutProbe): LayoutKind {
  if (probe.inDesktopShell) return 'pc'
  if (PHONE_AGENT.test(probe.userAgent)) return 'h5'
  if (probe.maxTouchPoints > 0) {
    // iPadOS reports a desktop Safari agent; touch plus a tablet-sized screen gives it away.
    if (TABLET_AGENT.test(probe.userAgent) || /Macintosh/i.test(probe.userAgent)) return 'h5'
    if (Math.max(probe.screenWidth, probe.screenHeight) <= TABLET_MAX_SCREEN && !/Windows NT|X11|CrOS/i.test(probe.userAgent))
      return 'h5'
  }
  return 'pc'
}

function currentProbe(): LayoutProbe {
  return {
    userAgent: navigator.userAgent,
    maxTouchPoints: navigator.maxTouchPoints ?? 0,
    screenWidth: window.screen?.width ?? 0,
    screenHeight: window.screen?.height ?? 0,
    inDesktopShell: '__SHELL_INTERNALS__' in window,
  }
}

let decided: LayoutKind | null = null

/** The layout of this run. */
export function layoutKind(): LayoutKind {
  decided ??= detectLayout(currentProbe())
  return decided
}
