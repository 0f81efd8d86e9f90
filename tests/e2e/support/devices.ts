// Browser contexts the specs use for the two layouts: a phone browser (touch, mobile user agent) and the desktop
// window size the screens are designed for.
import type { BrowserContextOptions } from '@playwright/test'

export const PHONE: BrowserContextOptions = {
  viewport: { width: 390, height: 844 },
  isMobile: true,
  hasTouch: true,
  userAgent:
    'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
}

export const DESKTOP: BrowserContextOptions = { viewport: { width: 1200, height: 800 } }
