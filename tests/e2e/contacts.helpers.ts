// Member API calls and contacts-tab steps for the friend end-to-end tests.
import { expect, type Page } from '@playwright/test'
import type { RunningServer } from './support/server'
import { memberPost, type TestUser } from './chat.helpers'

/** The user's own "允许Morvalen号添加我" switch, set through the member API. */
export async function setSearchable(server: RunningServer, user: TestUser, searchable: boolean) {
  const answer = await memberPost(
    server,
    '/v1/member/privacy.morvalen',
    { user_id: user.userID, searchable_by_morvalen_id: searchable },
    user.token,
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

/** "+" → "发起群聊" → pick the members → "完成"; answers the group creation dialog. */
export async function openGroupCreation(page: Page, members: TestUser[]) {
  await page.getByTestId('conversation-plus').click()
  await page.getByText('发起群聊').click()
  const picker = page.getByTestId('select-dialog')
  for (const m of members) await picker.locator(`[data-option="${m.userID}"]`).click()
  await picker.getByRole('button', { name: '完成' }).click()
  return page.getByTestId('create-group-dialog')
}
