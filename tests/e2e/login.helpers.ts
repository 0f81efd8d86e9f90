// Steps shared by the login and frame end-to-end tests: real pages against a real server.
import { expect, type Page } from '@playwright/test'
import type { RunningServer } from './support/server'

let counter = 0
/** A fresh account name per call: letter first, 4-20 characters. */
export function uniqueAccount(prefix = 'u'): string {
  counter += 1
  return `${prefix}${Date.now().toString(36)}${counter}`.slice(0, 20)
}

export async function openLogin(page: Page, server: RunningServer): Promise<void> {
  await page.goto(`${server.mainUrl}/#/`)
  await expect(page.getByRole('button', { name: '登录', exact: true })).toBeVisible()
}

export async function agree(page: Page): Promise<void> {
  await page.locator('input[name="agreement"]').check()
}

/** Registers through the form and leaves the success box open. */
export async function registerInUi(page: Page, account: string, password: string): Promise<void> {
  await page.getByRole('tab', { name: '注册' }).click()
  await page.getByPlaceholder('请设置登录账号（字母开头，4-20位）').fill(account)
  await page.getByPlaceholder('请设置密码（至少6位）').fill(password)
  await page.getByPlaceholder('请再次输入密码').fill(password)
  await agree(page)
  await page.getByRole('button', { name: '注册', exact: true }).click()
  await expect(page.getByRole('dialog', { name: '注册成功' })).toBeVisible()
}

export async function passwordLoginInUi(page: Page, identifier: string, password: string): Promise<void> {
  await page.getByPlaceholder('请输入账号 / Morvalen号 / 邮箱').fill(identifier)
  await page.getByPlaceholder('请输入密码').fill(password)
  await agree(page)
  await page.getByRole('button', { name: '登录', exact: true }).click()
}

/** The main frame at "/chat" with the chat service signed in. */
export async function expectSignedInFrame(page: Page): Promise<void> {
  await expect(page).toHaveURL(/#\/chat$/)
  await expect(page.locator('.home[data-signed-in="true"]')).toBeVisible({ timeout: 15_000 })
  await expect(page.getByRole('navigation', { name: '主导航' })).toBeVisible()
}

export async function expectLoginPage(page: Page): Promise<void> {
  await expect(page).toHaveURL(/#\/$/)
  await expect(page.getByRole('button', { name: '登录', exact: true })).toBeVisible()
}

export async function storedSession(page: Page): Promise<Record<string, unknown> | null> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('morvalen_login_info') ?? 'null'))
}

// Member API calls for fixtures the UI does not offer go through the one helper the chat specs use too.
export { memberPost } from './chat.helpers'
