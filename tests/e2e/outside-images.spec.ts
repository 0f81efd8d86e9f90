// A picture on another website reaches the reader's browser only once the reader asks for it;
// pictures stored by our own server show at once.
import { expect, test, type Page } from '@playwright/test'
import { createServer, type Server } from 'node:http'
import { startServer, freePort, type RunningServer } from './support/server'
import { FixtureClient, befriend, createUser, openConversation, openUserPage, requireBuilt, type TestUser } from './chat.helpers'

test.describe.configure({ mode: 'serial' })
test.beforeAll(() => requireBuilt('server'))

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mP8z8DwnwEIGBkZGRgYGAAkGgQBrtrqUAAAAABJRU5ErkJggg==',
  'base64',
)

let server: RunningServer
let outside: Server
let outsideUrl: string
const outsideRequests: string[] = []
let sender: TestUser
let reader: TestUser
let page: Page

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000)
  server = await startServer()
  // "Another website": a second HTTP server that records who fetches from it.
  const port = await freePort()
  outside = createServer((req, res) => {
    outsideRequests.push(req.url ?? '')
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': PNG.length })
    res.end(PNG)
  })
  await new Promise<void>((resolve) => outside.listen(port, '127.0.0.1', resolve))
  outsideUrl = `http://localhost:${port}`
  sender = await createUser(server, 'sender')
  reader = await createUser(server, 'reader')
  await befriend(server, sender, reader)
  page = await openUserPage(browser, server, reader)
})
test.afterAll(async () => {
  await page?.context().close()
  await server?.stop()
  await new Promise((resolve) => outside?.close(resolve))
})

function image(url: string) {
  return { uuid: 'u', imageFormat: 3, imageInfoArray: [{ type: 0, url, width: 240, height: 160, size: PNG.length }] }
}

test('an outside picture waits for the reader, our own shows at once', async () => {
  const client = await FixtureClient.connect(server, sender)
  const upload = await fetch(`${server.mainUrl}/chat/media`, {
    method: 'POST',
    headers: {
      'Content-Type': 'image/png',
      'X-Chat-App-Id': '17416656',
      'X-Chat-User-Id': sender.userID,
      'X-Chat-User-Sig': sender.userSig,
      'X-File-Name': 'own.png',
    },
    body: PNG,
  })
  const own = ((await upload.json()) as { data: { url: string } }).data.url
  await client.send(reader.userID, 'C2C', 'image', image(own))
  await client.send(reader.userID, 'C2C', 'image', image(`${outsideUrl}/tracker.png?reader=${reader.userID}`))
  client.close()

  await openConversation(page, `C2C${sender.userID}`)
  const pane = page.getByTestId('chat-pane')
  await expect(pane.getByTestId('message-image')).toHaveCount(1)
  const placeholder = pane.getByTestId('message-image-outside')
  await expect(placeholder).toHaveCount(1)
  await expect(placeholder).toContainText('图片来自其他网站')
  await expect(placeholder).toContainText(new URL(outsideUrl).host)
  expect(outsideRequests).toEqual([])

  await placeholder.getByRole('button', { name: '显示图片' }).click()
  await expect(pane.getByTestId('message-image')).toHaveCount(2)
  await expect(pane.getByTestId('message-image-outside')).toHaveCount(0)
  await expect.poll(() => outsideRequests.length).toBe(1)
  expect(outsideRequests[0]).toBe(`/tracker.png?reader=${reader.userID}`)
})
