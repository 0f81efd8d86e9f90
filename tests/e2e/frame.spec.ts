// The main frame against a real server: signing in to the chat service, the navigation bar, and
// the forced sign-out when the same account signs in elsewhere.
import { expect, test } from '@playwright/test'
import { startServer, type RunningServer } from './support/server'
import {
  expectLoginPage,
  expectSignedInFrame,
  memberPost,
  openLogin,
  passwordLoginInUi,
  storedSession,
  uniqueAccount,
} from './login.helpers'

let server: RunningServer

test.beforeAll(async () => {
  server = await startServer()
})
test.afterAll(async () => {
  await server?.stop()
})

test('the same user signing in on a second page sends the first back to the login page', async ({ browser }) => {
  const account = uniqueAccount('kick')
  await memberPost(server, '/v1/member/register', { account, password: 'secret123' })

  const first = await (await browser.newContext()).newPage()
  await openLogin(first, server)
  await passwordLoginInUi(first, account, 'secret123')
  await expectSignedInFrame(first)

  const second = await (await browser.newContext()).newPage()
  await openLogin(second, server)
  await passwordLoginInUi(second, account, 'secret123')
  await expectSignedInFrame(second)

  await expectLoginPage(first)
  expect(await storedSession(first)).toBeNull()
  expect(await first.evaluate(() => localStorage.getItem('ChatKit-userInfo'))).toBeNull()
  await expectSignedInFrame(second)
})

test('the navigation bar switches panes and window functions select tabs', async ({ page }) => {
  const account = uniqueAccount('nav')
  await memberPost(server, '/v1/member/register', { account, password: 'secret123' })
  await openLogin(page, server)
  await passwordLoginInUi(page, account, 'secret123')
  await expectSignedInFrame(page)

  await expect(page.locator('[data-pane="message"]')).toBeVisible()
  await page.locator('[data-tab="relation"]').click()
  await expect(page.locator('[data-pane="relation"]')).toBeVisible()
  await expect(page.locator('[data-pane="message"]')).toBeHidden()
  await page.evaluate(() => (window as unknown as { morvalenSwitchNavBar(n: string): void }).morvalenSwitchNavBar('message'))
  await expect(page.locator('[data-pane="message"]')).toBeVisible()
  await expect(page.locator('[data-tab="profile"]')).toHaveCount(0) // "pc": the profile sits in the header

  // the message cipher is reachable from the window
  const roundTrip = await page.evaluate(() => {
    const w = window as unknown as { encryptMessage(t: string): string; cryptoUtils: { decryptMessage(t: string): string } }
    const cipher = w.encryptMessage('你好 Morvalen')
    return { cipher, plain: w.cryptoUtils.decryptMessage(cipher) }
  })
  expect(roundTrip.cipher).toMatch(/^[A-Za-z0-9+/=]{20,}$/)
  expect(roundTrip.plain).toBe('你好 Morvalen')
})
