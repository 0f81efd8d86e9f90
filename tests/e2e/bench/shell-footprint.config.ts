import { defineConfig } from '@playwright/test'
import base from '../playwright.config'

// The desktop program's footprint benchmark: the real shell under WebKitWebDriver, no browser.
export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: /shell-footprint\.bench\.ts$/,
  timeout: 10 * 60_000,
})
