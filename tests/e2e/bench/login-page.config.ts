import { defineConfig } from '@playwright/test'
import base from '../playwright.config'

// The login page benchmark: same browser set-up as the end-to-end tests.
export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: /login-page\.bench\.ts$/,
  timeout: 5 * 60_000,
})
