import { defineConfig } from '@playwright/test'
import base from '../playwright.config'

// The chat interface benchmarks: same browser set-up as the end-to-end tests, one long run.
export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: /chat-ui\.bench\.ts$/,
  timeout: 30 * 60_000,
  use: {
    ...base.use,
    launchOptions: {
      ...base.use?.launchOptions,
      args: [...(base.use?.launchOptions?.args ?? []), '--enable-precise-memory-info', '--js-flags=--expose-gc'],
    },
  },
})
