// The chat inside the real desktop program under Xvfb: send a text, save a received file through
// the native save dialog (answered by the program's test hook).
import { expect, test } from '@playwright/test'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { startServer, type RunningServer } from './support/server'
import { launchShell, type Shell } from './support/shell-driver'
import { befriend, createUser, requireBuilt, sendFromSecondClient, storedValues, type TestUser } from './chat.helpers'

test.beforeAll(() => requireBuilt('server', 'shell'))

let server: RunningServer
let shell: Shell
let alice: TestUser
let bob: TestUser

test.beforeAll(async () => {
  test.setTimeout(120_000)
  server = await startServer()
  alice = await createUser(server, 'shellA')
  bob = await createUser(server, 'shellB')
  await befriend(server, alice, bob)
  await sendFromSecondClient(server, bob, alice, { fileName: '季度报告 (v2).txt', content: 'numbers of the quarter' })
  shell = await launchShell()
})
test.afterAll(async () => {
  await shell?.close()
  await server?.stop()
})

test('in the desktop program a text is sent and a chat file is saved', async () => {
  test.setTimeout(120_000)
  // The live form: the start document's copy of it is replaced when the interface mounts.
  await shell.waitForSelector('#app[data-v-app] input[name="agreement"]', { timeout: 30_000 })
  await shell.fill('input[placeholder="请输入账号 / Morvalen号 / 邮箱"]', alice.account)
  await shell.fill('input[placeholder="请输入密码"]', alice.password)
  await shell.click('input[name="agreement"]')
  await shell.evaluate(() => {
    const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === '登录')
    button?.click()
  })
  const item = `[data-testid="conversation-item"][data-conversation-id="C2C${bob.userID}"]`
  await shell.waitForSelector(item, { timeout: 30_000 })
  await shell.click(item)
  await shell.waitForSelector('[data-testid="message-file"]', { timeout: 15_000 })

  // send a text (the composer's code loads on its own, after the messages may already show)
  await shell.waitForSelector('[data-testid="composer-editor"]', { timeout: 15_000 })
  await shell.click('[data-testid="composer-editor"]')
  await shell.fill('[data-testid="composer-editor"]', 'hello from the desktop')
  await shell.evaluate(() => {
    document.querySelector('[data-testid="send-button"]')?.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  })
  await shell.waitFor(() =>
    Array.from(document.querySelectorAll('[data-testid="message-row"]')).some(
      (row) => row.textContent?.includes('hello from the desktop') && !row.querySelector('[data-testid="message-failed"]') && !row.querySelector('.msg-row__spinner'),
    ),
  )
  await expect.poll(() => storedValues(server, "SELECT count(*) FROM chat_messages WHERE type = 'text'")[0]).toBe('1')

  // save the received file through the native dialog
  await shell.click('[data-testid="message-file"]')
  await shell.waitFor(() => document.querySelector('.kit-message-toast')?.textContent?.includes('已保存：'))
  const request = shell.saveDialogRequests().at(-1)
  expect(request).toMatchObject({ title: '保存文件', suggestedName: '季度报告 (v2).txt', filterName: '文件', filterExtension: 'txt' })
  const saved = path.join(shell.saveDir, '季度报告 (v2).txt')
  expect(existsSync(saved)).toBe(true)
  expect(readFileSync(saved, 'utf8')).toBe('numbers of the quarter')
})
