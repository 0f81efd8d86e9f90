// Member API calls and contacts-tab steps for the friend end-to-end tests.
import { expect, type Page } from '@playwright/test'
import type { RunningServer } from './support/server'
import type { TestUser } from './chat.helpers'

export interface MemberSession {
  token: string
  morvalenId: string
}

async function post(server: RunningServer, route: string, body: object, token = ''): Promise<Record<string, unknown>> {
  const response = await fetch(`${server.mainUrl}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { signature: token } : {}) },
    body: JSON.stringify(body),
  })
  const envelope = (await response.json()) as Record<string, unknown>
  if (!response.ok || envelope.success !== true) throw new Error(`${route} failed: ${JSON.stringify(envelope)}`)
  const data = (envelope.data && typeof envelope.data === 'object' ? envelope.data : {}) as Record<string, unknown>
  return { ...data, ...envelope }
}

/** Signs in through the member API (a session of its own, beside the browser's). */
export async function memberSession(server: RunningServer, user: TestUser): Promise<MemberSession> {
  const answer = await post(server, '/v1/member/password.login', { account: user.account, password: user.password })
  const morvalenId = String(answer.morvalen_id ?? '')
  if (!answer.token || !morvalenId) throw new Error(`login of ${user.account} gave no token or morvalen ID`)
  return { token: String(answer.token), morvalenId }
}

export async function setSearchable(server: RunningServer, user: TestUser, session: MemberSession, searchable: boolean) {
  const answer = await post(
    server,
    '/v1/member/privacy.morvalen',
    { user_id: user.userID, searchable_by_morvalen_id: searchable },
    session.token,
  )
  expect(answer.searchable_by_morvalen_id).toBe(searchable)
}

export async function openContactsTab(page: Page): Promise<void> {
  await page.locator('[data-tab="relation"]').click()
  await expect(page.getByTestId('contacts-view')).toBeVisible()
}

/** Opens a section of the contact list (collapsing the one that is open). */
export async function openSection(page: Page, title: string): Promise<void> {
  const header = page.getByTestId('contact-sections').getByRole('button', { name: title })
  if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click()
  await expect(header).toHaveAttribute('aria-expanded', 'true')
}

export function sectionEntry(page: Page, title: string, userId: string) {
  return page.locator(`.contact-section:has(button:has-text("${title}")) [data-contact="${userId}"]`)
}

export async function searchMorvalenId(page: Page, morvalenId: string): Promise<void> {
  const input = page.getByPlaceholder('输入Morvalen号')
  if (!(await input.isVisible())) await page.getByTestId('add-friend-header').getByText('添加好友').click()
  await input.fill(morvalenId)
  await input.press('Enter')
}

export function card(page: Page) {
  return page.getByTestId('contact-card')
}

export function toast(page: Page, text: string) {
  return page.locator('.kit-message-toast', { hasText: text })
}
