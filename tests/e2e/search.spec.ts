// Message search against a real morvalen-server: texts stored encrypted are found by a word inside
// them, files by name, results open the chat at the message.
import { expect, test, type Browser, type Page } from '@playwright/test'
import { PHONE } from './support/devices'
import { startServer, type RunningServer } from './support/server'
import {
  FixtureClient,
  befriend,
  createUser,
  independentMessageCipher,
  messageRow,
  openConversation,
  openUserPage,
  requireBuilt,
  sendText,
  signIn,
  type TestUser,
} from './chat.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mP8z8DwnwEIGBkZGRgYGAAkGgQBrtrqUAAAAABJRU5ErkJggg==',
  'base64',
)
const PICTURES = 23
const FILLERS = 30
const cipher = independentMessageCipher()
const C2C = (u: TestUser) => `C2C${u.userID}`

/** Pictures for a reviewer, only when MORVALEN_SHOTS_DIR names a folder for them. */
async function shot(page: Page, name: string) {
  const dir = process.env.MORVALEN_SHOTS_DIR
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` })
}

let server: RunningServer
let alice: TestUser
let bob: TestUser
let carol: TestUser
let a: Page

async function uploadPicture(client: FixtureClient): Promise<string> {
  const response = await fetch(`${server.mainUrl}/chat/media`, {
    method: 'POST',
    headers: {
      'Content-Type': 'image/png',
      'X-Chat-App-Id': '17416656',
      'X-Chat-User-Id': client.user.userID,
      'X-Chat-User-Sig': client.user.userSig,
      'X-File-Name': 'dot.png',
    },
    body: PNG,
  })
  const answer = (await response.json()) as { code: number; data: { url: string } }
  if (answer.code !== 0) throw new Error(`upload failed: ${JSON.stringify(answer)}`)
  return answer.data.url
}

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000)
  server = await startServer()
  alice = await createUser(server, 'alice')
  bob = await createUser(server, 'bob')
  carol = await createUser(server, 'carol')
  await befriend(server, alice, bob)
  await befriend(server, alice, carol)

  // Bob and Carol write the way the interface does: texts encrypted under the build's key.
  const fromBob = await FixtureClient.connect(server, bob)
  const fromCarol = await FixtureClient.connect(server, carol)
  const text = (client: FixtureClient, words: string) => client.send(alice.userID, 'C2C', 'text', { text: cipher.encrypt(words) })
  await text(fromBob, 'The quarterly Budget is ready for review')
  await fromBob.sendFile(alice.userID, 'budget-plan.txt', 'numbers')
  await text(fromCarol, 'budget meeting moved to noon')
  const url = await uploadPicture(fromBob)
  for (let i = 0; i < PICTURES; i++) {
    await fromBob.send(alice.userID, 'C2C', 'image', {
      imageFormat: 3,
      imageInfoArray: [0, 1, 2].map((type) => ({ type, url, width: 2, height: 2, size: PNG.length })),
    })
  }
  // Enough later history that the budget message is not on the first page the chat loads.
  for (let i = 0; i < FILLERS; i++) await text(fromBob, `filler line ${i}`)
  fromBob.close()
  fromCarol.close()

  a = await openUserPage(browser, server, alice)
})
test.afterAll(async () => {
  await a?.context().close()
  await server?.stop()
})

const panel = () => a.getByTestId('global-search-panel')
const conversationEntry = (section: string, user: TestUser) =>
  panel().locator(`[data-section="${section}"] [data-testid="search-conversation"][data-conversation-id="${C2C(user)}"]`)

async function globalSearch(words: string) {
  await a.getByTestId('global-search-input').click()
  await a.getByTestId('global-search-input').fill(words)
}

test('a word inside encrypted texts is found and shown under each conversation', async () => {
  await globalSearch('budget')
  await expect(conversationEntry('textMessage', bob)).toContainText('The quarterly Budget is ready for review')
  await expect(conversationEntry('textMessage', carol)).toContainText('budget meeting moved to noon')
  await expect(conversationEntry('fileMessage', bob)).toContainText('[文件] budget-plan.txt')
  await expect(panel().locator('[data-section="textMessage"] .search-highlight__match').first()).toHaveText(/budget/i)
  await shot(a, 'global-results-1200x800')

  await conversationEntry('textMessage', bob).click()
  const detail = a.getByTestId('search-detail')
  await expect(detail).toContainText('1条与"budget"相关的文本')
  await expect(detail.getByTestId('search-message')).toHaveCount(1)
  await shot(a, 'global-detail-1200x800')
})

test('"文件" finds the file and not the text; a past date range finds nothing', async () => {
  await panel().locator('[data-type="fileMessage"]').click()
  await expect(panel().getByTestId('search-conversation')).toHaveCount(1)
  await expect(panel().getByTestId('search-conversation')).toContainText('budget-plan.txt')
  await expect(panel()).not.toContainText('quarterly')

  await panel().locator('[data-type="allMessage"]').click()
  await panel().getByTestId('search-range-from').fill('2020-01-01')
  await panel().getByTestId('search-range-to').fill('2020-01-31')
  await expect(panel().getByTestId('search-no-result')).toHaveText('暂无搜索结果')
  await panel().locator('[data-time="today"]').click()
  await expect(conversationEntry('textMessage', carol)).toBeVisible()
})

test('a keyword nobody wrote shows the no-results text', async () => {
  await globalSearch('zebra-crossing')
  await expect(panel().getByTestId('search-no-result')).toHaveText('暂无搜索结果')
  await shot(a, 'global-no-result-1200x800')
})

test('choosing a result opens the conversation at the message, highlighted', async () => {
  await globalSearch('quarterly')
  await conversationEntry('textMessage', bob).click()
  await a.getByTestId('search-detail').getByTestId('search-message').click()
  await expect(panel()).toHaveCount(0)
  await expect(a.locator(`[data-testid="chat-pane"][data-conversation-id="${C2C(bob)}"]`)).toBeVisible()
  await expect(messageRow(a, 'The quarterly Budget is ready for review').first()).toHaveClass(/msg-row--highlight/)
})

test('"进入聊天" opens the conversation and clears the search', async () => {
  await globalSearch('noon')
  await conversationEntry('textMessage', carol).click()
  await a.getByTestId('search-enter-chat').click()
  await expect(a.locator(`[data-testid="chat-pane"][data-conversation-id="${C2C(carol)}"]`)).toBeVisible()
  await expect(a.getByTestId('global-search-input')).toHaveValue('')
  await expect(panel()).toHaveCount(0)
})

test('search inside a conversation finds a text and jumps to it', async () => {
  await openConversation(a, C2C(bob))
  await sendText(a, 'my own budget notes')
  await expect(messageRow(a, 'my own budget notes')).toBeVisible()
  await shot(a, 'chat-toolbar-1200x800')
  await a.getByTestId('tool-search').click()
  const side = a.getByTestId('conversation-search')
  await expect(side).toContainText('搜索会话内容')
  await side.getByTestId('conversation-search-input').fill('budget')
  // Only this conversation: Carol's message is not among them.
  await expect(side.getByTestId('search-message')).toHaveCount(2)
  await expect(side).not.toContainText('noon')
  await shot(a, 'conversation-text-1200x800')
  await side.getByTestId('search-message').filter({ hasText: 'quarterly' }).click()
  await expect(side).toHaveCount(0)
  await expect(messageRow(a, 'The quarterly Budget is ready for review').first()).toHaveClass(/msg-row--highlight/)
})

test('"图片/视频" lists the pictures under their date, a page at a time', async () => {
  await a.getByTestId('tool-search').click()
  const side = a.getByTestId('conversation-search')
  await side.locator('[data-type="imageMessage"]').click()
  await expect(side.getByTestId('search-message')).toHaveCount(20)
  const today = new Date()
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`
  await expect(side.locator('.conv-search__date').first()).toHaveText(day)
  await shot(a, 'conversation-pictures-1200x800')
  await side.getByTestId('search-more').click()
  await expect(side.getByTestId('search-message')).toHaveCount(PICTURES)
  await expect(side.getByTestId('search-more')).toHaveCount(0)

  await side.locator('[data-type="fileMessage"]').click()
  await side.getByTestId('conversation-search-input').fill('no-such-file')
  await expect(side.getByTestId('search-no-result')).toHaveText('暂无搜索结果')
})

test('the search panel closes when another conversation opens', async () => {
  await expect(a.getByTestId('conversation-search')).toBeVisible()
  await openConversation(a, C2C(carol))
  await expect(a.getByTestId('conversation-search')).toHaveCount(0)
})

test('on a phone the results and the conversation search cover the screen', async ({ browser }: { browser: Browser }) => {
  const context = await browser.newContext(PHONE)
  const phone = await context.newPage()
  try {
    await signIn(phone, server, alice)
    await phone.getByTestId('global-search-input').click()
    await phone.getByTestId('global-search-input').fill('budget')
    const results = phone.getByTestId('global-search-panel')
    await expect(results.getByTestId('search-conversation')).toHaveCount(3)
    const box = (await results.boundingBox())!
    expect(box.width).toBeGreaterThanOrEqual(389)
    await shot(phone, 'global-results-phone')
    await results.locator(`[data-section="textMessage"] [data-conversation-id="${C2C(bob)}"]`).click()
    // Bob's message and the one Alice wrote to him in the conversation search above.
    await expect(phone.getByTestId('search-detail').getByTestId('search-message')).toHaveCount(2)
    await shot(phone, 'global-detail-phone')
    await phone.getByTestId('global-search-input').fill('zebra-crossing')
    await expect(results.getByTestId('search-no-result')).toBeVisible()
    await shot(phone, 'global-no-result-phone')
    await phone.getByTestId('global-search-clear').click()

    await openConversation(phone, C2C(bob))
    await phone.getByTestId('tool-search').click()
    const side = phone.getByTestId('conversation-search')
    await side.getByTestId('conversation-search-input').fill('budget')
    await expect(side.getByTestId('search-message')).toHaveCount(2)
    expect((await side.boundingBox())!.width).toBeGreaterThanOrEqual(389)
    await shot(phone, 'conversation-text-phone')
    await side.locator('[data-type="imageMessage"]').click()
    await expect(side.getByTestId('search-message')).toHaveCount(20)
    await shot(phone, 'conversation-pictures-phone')
  } finally {
    await context.close()
  }
})
