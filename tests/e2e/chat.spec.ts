// Two users on two pages chatting through a real morvalen-server.
import { expect, test, type Page } from '@playwright/test'
import { startServer, type RunningServer } from './support/server'
import {
  FixtureClient,
  befriend,
  createUser,
  editor,
  messageRow,
  revealMessageRow,
  openConversation,
  openUserPage,
  requireBuilt,
  sendText,
  startChatWith,
  storedValues,
  independentMessageCipher,
  type TestUser,
} from './chat.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

let server: RunningServer
let alice: TestUser
let bob: TestUser
let carol: TestUser
let a: Page
let b: Page

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mP8z8DwnwEIGBkZGRgYGAAkGgQBrtrqUAAAAABJRU5ErkJggg==',
  'base64',
)

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000)
  server = await startServer()
  alice = await createUser(server, 'alice')
  bob = await createUser(server, 'bob')
  carol = await createUser(server, 'carol')
  await befriend(server, alice, bob)
  await befriend(server, alice, carol)
  await befriend(server, bob, carol)
  a = await openUserPage(browser, server, alice)
  b = await openUserPage(browser, server, bob)
})
test.afterAll(async () => {
  await a?.context().close()
  await b?.context().close()
  await server?.stop()
})

const C2C = (u: TestUser) => `C2C${u.userID}`
const cipher = independentMessageCipher()

test('a text is stored encrypted and shown decrypted on both sides', async () => {
  await startChatWith(a, bob)
  await sendText(a, 'hello bob, plain words')
  await expect(messageRow(a, 'hello bob, plain words')).toBeVisible()
  await openConversation(b, C2C(alice))
  await expect(messageRow(b, 'hello bob, plain words')).toBeVisible()

  // What the server keeps is the text under the build's key, as another implementation makes it.
  const stored = storedValues(server, "SELECT json_extract(payload, '$.text') FROM chat_messages WHERE type = 'text'")
  expect(stored).toEqual([cipher.encrypt('hello bob, plain words')])
  expect(cipher.decrypt(stored[0]!)).toBe('hello bob, plain words')
})

test('read receipt in one-to-one turns to 已读 once the peer saw it', async () => {
  const row = messageRow(a, 'hello bob, plain words')
  await expect(row.getByTestId('read-receipt')).toHaveText('已读')
})

test('an emoji from the picker arrives as its picture', async () => {
  await a.getByTestId('tool-emoji').click()
  await a.getByTestId('emoji-picker').locator('[data-code="[KitEmoji_Smile]"]').click()
  await editor(a).click()
  await a.keyboard.press('End')
  await a.keyboard.press('Enter')
  await expect(b.locator('[data-testid="message-text"] img[alt="[微笑]"]').last()).toBeVisible()
  const src = await b.locator('[data-testid="message-text"] img[alt="[微笑]"]').last().getAttribute('src')
  expect(src).toMatch(/\/emoji\/emoji_6@2x\.png$/)
  expect((await fetch(src!)).headers.get('content-type')).toContain('image/png')
})

async function pasteFile(page: Page, name: string, type: string, bytes: Buffer, how: 'paste' | 'drop') {
  await editor(page).click()
  await page.evaluate(
    ({ name, type, data, how }) => {
      const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name, { type })
      const transfer = new DataTransfer()
      transfer.items.add(file)
      const target = document.querySelector('[data-testid="composer-editor"]')!
      if (how === 'paste') {
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }))
      } else {
        const rect = target.getBoundingClientRect()
        target.dispatchEvent(
          new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true, clientX: rect.left + 5, clientY: rect.top + 5 }),
        )
      }
    },
    { name, type, data: bytes.toString('base64'), how },
  )
}

test('images arrive by paste and by drop', async () => {
  const before = await b.getByTestId('message-image').count()
  await pasteFile(a, 'pasted.png', 'image/png', PNG, 'paste')
  await expect(editor(a).locator('img.composer-image')).toHaveCount(1)
  await a.keyboard.press('Enter')
  await expect(b.getByTestId('message-image')).toHaveCount(before + 1)
  await pasteFile(a, 'dropped.png', 'image/png', PNG, 'drop')
  await expect(editor(a).locator('img.composer-image')).toHaveCount(1)
  await a.keyboard.press('Enter')
  await expect(b.getByTestId('message-image')).toHaveCount(before + 2)
})

test('a file is saved by the receiver in the browser', async () => {
  await a.getByTestId('file-input').setInputFiles({ name: '会议纪要 (终).txt', mimeType: 'text/plain', buffer: Buffer.from('minutes of the meeting') })
  const file = b.getByTestId('message-file').last()
  await expect(file).toContainText('会议纪要 (终).txt')
  const download = b.waitForEvent('download')
  await file.click()
  const saved = await download
  expect(saved.suggestedFilename()).toBe('会议纪要 (终).txt')
  const body = await saved.createReadStream().then(async (stream) => {
    const chunks: Buffer[] = []
    for await (const chunk of stream) chunks.push(chunk as Buffer)
    return Buffer.concat(chunks).toString()
  })
  expect(body).toBe('minutes of the meeting')
  await expect(b.locator('.kit-message-toast', { hasText: '已开始下载' })).toBeVisible()
})

test('a quote shows under the reply and jumps to the quoted message', async () => {
  await (await revealMessageRow(b, 'hello bob, plain words')).getByTestId('message-bubble').click({ button: 'right' })
  await b.getByTestId('message-menu').getByText('引用', { exact: true }).click()
  await expect(b.getByTestId('quote-preview')).toContainText('hello bob, plain words')
  await sendText(b, 'replying to that')
  await expect(b.getByTestId('quote-preview')).toHaveCount(0)
  const reply = messageRow(a, 'replying to that')
  await expect(reply.getByTestId('quote-reference')).toHaveText(`${alice.nick}: hello bob, plain words`)
  await reply.getByTestId('quote-reference').click()
  await expect(messageRow(a, 'hello bob, plain words').first()).toHaveClass(/msg-row--highlight/)

  // The reply and the quoted words it carries are both stored under the build's key.
  const replies = storedValues(
    server,
    "SELECT json_extract(payload, '$.text'), json_extract(cloud, '$.messageReply.messageAbstract') " +
      "FROM chat_messages WHERE CASE WHEN json_valid(cloud) THEN json_extract(cloud, '$.messageReply') END IS NOT NULL",
  )
  expect(replies).toEqual([`${cipher.encrypt('replying to that')}|${cipher.encrypt('hello bob, plain words')}`])
})

test('revoke shows the notice to both and re-edit puts the text back', async () => {
  await sendText(a, 'oops wrong chat')
  await expect(messageRow(b, 'oops wrong chat')).toBeVisible()
  await messageRow(a, 'oops wrong chat').getByTestId('message-bubble').click({ button: 'right' })
  await a.getByTestId('message-menu').getByText('撤回', { exact: true }).click()
  await expect(b.getByTestId('message-revoked').last()).toHaveText(`${alice.nick}撤回了一条消息`)
  const own = a.getByTestId('message-revoked').last()
  await expect(own).toContainText('您撤回了一条消息')
  await own.getByText('重新编辑').click()
  await expect(editor(a)).toHaveText('oops wrong chat')
  await editor(a).click()
  await a.keyboard.press('ControlOrMeta+a')
  await a.keyboard.press('Delete')
})

test('a deleted message leaves the list', async () => {
  await sendText(a, 'delete me please')
  const row = messageRow(a, 'delete me please')
  await row.getByTestId('message-bubble').click({ button: 'right' })
  await a.getByTestId('message-menu').getByText('删除', { exact: true }).click()
  await expect(row).toHaveCount(0)
})

test('forwarding one by one and merged to another conversation', async () => {
  await startChatWith(a, carol)
  await openConversation(a, C2C(bob))
  await sendText(a, 'first to forward')
  await sendText(a, 'second to forward')
  await messageRow(a, 'first to forward').getByTestId('message-bubble').click({ button: 'right' })
  await a.getByTestId('message-menu').getByText('多选', { exact: true }).click()
  await messageRow(a, 'second to forward').getByTestId('message-select').check()
  await startForward(a, '逐条转发')
  await messageRow(a, 'first to forward').getByTestId('message-bubble').click({ button: 'right' })
  await a.getByTestId('message-menu').getByText('多选', { exact: true }).click()
  await messageRow(a, 'second to forward').getByTestId('message-select').check()
  await startForward(a, '合并转发')

  await openConversation(a, C2C(carol))
  // one by one: two text messages (the merged card quotes them too, so count the texts)
  await expect(a.getByTestId('message-text').filter({ hasText: 'first to forward' })).toHaveCount(1)
  await expect(a.getByTestId('message-text').filter({ hasText: 'second to forward' })).toHaveCount(1)
  const card = a.getByTestId('message-merged').last()
  await expect(card).toContainText(`${alice.nick} 和 ${bob.nick} 的聊天记录`)
  await expect(card).toContainText(`${alice.nick}: first to forward`)
  await card.click()
  await expect(a.getByTestId('merged-entry')).toHaveCount(2)
  await expect(a.getByTestId('merged-viewer')).toContainText('second to forward')
  await a.getByTestId('merged-viewer').getByRole('button', { name: '关闭' }).click()
})

async function startForward(page: Page, button: '逐条转发' | '合并转发') {
  await page.getByTestId('multi-select-bar').getByRole('button', { name: button }).click()
  const dialog = page.getByTestId('select-dialog')
  await dialog.locator(`[data-option="${C2C(carol)}"]`).click()
  await dialog.getByRole('button', { name: '完成' }).click()
  await expect(page.getByTestId('select-dialog')).toHaveCount(0)
}

test('a draft is kept across switching conversations', async () => {
  await openConversation(a, C2C(bob))
  await editor(a).click()
  await a.keyboard.insertText('half-written thought')
  await openConversation(a, C2C(carol))
  const bobItem = a.locator(`[data-testid="conversation-item"][data-conversation-id="${C2C(bob)}"]`)
  await expect(bobItem).toContainText('[草稿]')
  await expect(bobItem).toContainText('half-written thought')
  await openConversation(a, C2C(bob))
  await expect(editor(a)).toHaveText('half-written thought')
  await expect(bobItem).not.toContainText('[草稿]')
})

test('a message in another conversation raises a desktop notification', async () => {
  await startChatWith(b, carol)
  await b.evaluate(() => ((window as unknown as { __notifications: unknown[] }).__notifications.length = 0))
  await editor(a).click()
  await a.keyboard.press('ControlOrMeta+a')
  await a.keyboard.press('Delete')
  await sendText(a, 'ping from alice')
  await expect
    .poll(() => b.evaluate(() => (window as unknown as { __notifications: Array<{ title: string; body: string }> }).__notifications))
    .toContainEqual({ title: 'Morvalen', body: `${alice.nick}: ping from alice` })
})

test('a group: mentions reach the member and group read receipts count readers', async () => {
  await a.getByTestId('conversation-plus').click()
  await a.getByText('发起群聊').click()
  const dialog = a.getByTestId('select-dialog')
  await dialog.locator(`[data-option="${bob.userID}"]`).click()
  await dialog.locator(`[data-option="${carol.userID}"]`).click()
  await dialog.getByRole('button', { name: '完成' }).click()
  const create = a.getByTestId('create-group-dialog')
  await create.getByPlaceholder('请输入群名称').fill('读书会')
  await create.getByRole('radio', { name: /讨论组/ }).click()
  await create.getByRole('button', { name: '确认' }).click()
  const pane = a.locator('[data-testid="chat-pane"][data-conversation-id^="GROUP"]')
  await expect(pane).toBeVisible()
  const groupConversation = (await pane.getAttribute('data-conversation-id'))!

  await openConversation(b, C2C(carol))
  await editor(a).click()
  await a.keyboard.type('@')
  await expect(a.getByTestId('mention-list')).toContainText('所有人')
  await a.getByTestId('mention-list').getByText(bob.nick).click()
  await a.keyboard.insertText('please look')
  await a.keyboard.press('Enter')
  const groupItem = b.locator(`[data-testid="conversation-item"][data-conversation-id="${groupConversation}"]`)
  await expect(groupItem).toContainText('[有人@我]')

  const sent = messageRow(a, 'please look')
  await expect(sent.getByTestId('read-receipt')).toHaveText('未读')
  await openConversation(b, groupConversation)
  await expect(messageRow(b, 'please look')).toContainText(`@${bob.nick}`)
  await expect(sent.getByTestId('read-receipt')).toHaveText('1人已读')
})

test('the built-in robot answers in Markdown while it streams and stops on request', async () => {
  await a.getByTestId('conversation-plus').click()
  await a.getByText('发起单聊').click()
  const dialog = a.getByTestId('select-dialog')
  await dialog.locator('[data-option="@RBT#helper"]').click()
  await dialog.getByRole('button', { name: '完成' }).click()
  await expect(a.locator('[data-testid="chat-pane"][data-conversation-id="C2C@RBT#helper"]')).toBeVisible()

  const send = a.getByTestId('send-button')
  await sendText(a, 'what can you do?')
  await expect(send).toHaveText('停止回答')
  const answer = a.locator('.msg-el__markdown').last()
  await expect(answer.locator('strong').first()).toHaveText('Morvalen 助手')
  await expect(send).toHaveText('发送', { timeout: 20_000 })
  await expect(answer).toContainText('还有问题')
  // The list followed the answer while it grew: its last line is on screen, not below the view.
  await expect(answer.getByText('还有问题')).toBeInViewport()

  await sendText(a, 'and again')
  await expect(send).toHaveText('停止回答')
  await send.click()
  await expect(send).toHaveText('发送')
  await expect(a.locator('.msg-el__robot').last()).not.toContainText('还有问题')
  await expect(a.locator('[data-entry]')).toHaveCount(0)

  // Emptied, the conversation has nothing below to go back to.
  await a.getByRole('button', { name: '清空历史消息' }).click()
  await a.getByRole('button', { name: '确定' }).click()
  await expect(a.locator('.msg-el__robot')).toHaveCount(0)
  await expect(a.getByTestId('scroll-to-latest')).toHaveCount(0)
})

test('older history comes in above the messages being read, page after page', async () => {
  const asCarol = await FixtureClient.connect(server, carol)
  for (let i = 0; i < 70; i++) await asCarol.send(alice.userID, 'C2C', 'text', { text: `history line ${i}` })
  asCarol.close()
  await openConversation(a, C2C(carol))
  // Opened right after the robot's conversation, this one starts at its newest message too.
  await expect(messageRow(a, 'history line 69')).toBeVisible()
  // The reader looks at the newest messages before going back; right after the open the list is
  // still holding the newest message in place while the rows around it are measured, so wait
  // until it has come to rest: neither its scroll position nor its height changing for a while.
  await a.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    const scroller = document.querySelector<HTMLElement>('[data-testid="message-list"] > div')!
    const shape = () => `${scroller.scrollTop}/${scroller.scrollHeight}`
    let last = shape()
    let still = 0
    for (let f = 0; f < 600 && still < 10; f++) {
      await frame()
      still = shape() === last ? still + 1 : 0
      last = shape()
    }
    if (still < 10) throw new Error(`the message list never came to rest (${last})`)
  })

  // Back through the history as fast as the button allows: to the top, "查看更多", and again as
  // soon as the page is in. The messages on screen when the button is pressed stay where they
  // are, drawn once: not replaced, not moved. The first of them may lose its time stamp line once
  // the message before it has arrived, so it is only checked for being kept.
  const pages = await a.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    const scroller = document.querySelector<HTMLElement>('[data-testid="message-list"] > div')!
    const seen: Array<{ rebuilt: string[]; moved: string[] }> = []
    for (let page = 0; page < 10; page++) {
      scroller.scrollTop = 0
      let more: HTMLButtonElement | null = null
      for (let f = 0; f < 30 && !more; f++) {
        await frame()
        more = document.querySelector<HTMLButtonElement>('.message-list__more-btn:not(:disabled)')
      }
      if (!more) break
      const view = scroller.getBoundingClientRect()
      const before = [...scroller.querySelectorAll<HTMLElement>('[data-testid="message-bubble"]')]
        .map((bubble) => ({ bubble, text: bubble.textContent ?? '', top: bubble.getBoundingClientRect().top }))
        .filter(({ top }) => top >= view.top && top < view.bottom)
        .map((shown, index) => ({ ...shown, first: index === 0 }))
      more.click()
      await frame()
      while (document.querySelector('.message-list__more-btn:disabled')) await frame()
      await frame()
      await frame()
      seen.push({
        rebuilt: before.filter(({ bubble }) => !bubble.isConnected).map(({ text }) => text),
        // One pixel of give: loading starts just below the very top.
        moved: before
          .filter(({ bubble, top, first }) => !first && Math.abs(bubble.getBoundingClientRect().top - top) > 1.5)
          .map(({ bubble, text, top }) => `${text}: ${top} -> ${bubble.getBoundingClientRect().top}`),
      })
    }
    return seen
  })
  expect(pages.length).toBeGreaterThanOrEqual(4)
  expect(pages).toEqual(pages.map(() => ({ rebuilt: [], moved: [] })))
  await expect(a.locator('.message-list__more-btn')).toHaveCount(0)
  await expect(messageRow(a, 'history line 0')).toBeVisible()
})
