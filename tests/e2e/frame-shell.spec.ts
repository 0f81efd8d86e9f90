// One smoke path inside the real desktop program under Xvfb: register, land signed in.
import { expect, test } from '@playwright/test'
import { launchShell, type Shell } from './support/shell-driver'
import { startServer, type RunningServer } from './support/server'
import { uniqueAccount } from './login.helpers'

let server: RunningServer
let shell: Shell

test.beforeAll(async () => {
  server = await startServer()
  shell = await launchShell()
})
test.afterAll(async () => {
  await shell?.close()
  await server?.stop()
})

test('inside the desktop shell: register and land signed in at /chat', async () => {
  test.setTimeout(120_000)
  // The live form: the start document's copy of it is replaced when the interface mounts.
  await shell.waitForSelector('#app[data-v-app] input[name="agreement"]', { timeout: 30_000 })
  await shell.click('[data-mode="register"]')
  const account = uniqueAccount('shell')
  await shell.fill('input[name="username"]', account)
  await shell.fill('input[name="new-password"]', 'secret123')
  await shell.fill('input[name="confirm-password"]', 'secret123')
  await shell.click('input[name="agreement"]')
  await shell.click('.login-form__submit')
  await shell.waitForSelector('.register-success', { timeout: 15_000 })
  expect(await shell.evaluate(() => document.querySelector('[data-testid="registered-account"]')?.textContent)).toBe(
    account,
  )
  await shell.click('.register-success .mv-button:not(.mv-button--primary)')
  await shell.waitFor(() => document.querySelector('.home[data-signed-in="true"]') !== null, { timeout: 30_000 })
  expect(await shell.url()).toMatch(/#\/chat$/)
  // the desktop program always gets the "pc" frame, and every line is allowed inside it
  expect(await shell.evaluate(() => document.querySelector('.home')?.className)).toContain('home--pc')
  expect(
    await shell.evaluate(() => JSON.parse(localStorage.getItem('morvalen_login_info') ?? '{}').realUserId),
  ).toBeTruthy()
})
