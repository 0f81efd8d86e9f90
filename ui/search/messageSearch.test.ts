// @vitest-environment node
// Message search against a real chat service: the service keeps only ciphertext, so words inside
// texts are found by the client, page by page across the service's pages.
import WebSocket from 'ws'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { configureChatService, KitLogin } from '@/chat-service'
import { encryptMessage } from '@/chat/crypto'
import { APP_ID, registerUser, startChatServer, textMessage, WireClient, type ChatServer, type TestUser } from '@/test-support/chatServer'
import { searchMessages, type SearchQuery } from './messageSearch'

const texts = (list: Array<{ payload: unknown }>) => list.map((m) => (m.payload as { text: string }).text)

describe('searchMessages', () => {
  let server: ChatServer
  let amy: TestUser, bob: TestUser
  const sent: string[] = []

  beforeAll(async () => {
    server = await startChatServer()
    amy = await registerUser(server, 'amy')
    bob = await registerUser(server, 'bob')
    const wire = await WireClient.signedIn(server, bob)
    // Five old matches, then more history than one page of the service, then twenty new matches.
    const script = [
      ...Array.from({ length: 5 }, (_, i) => `launch plan ${i}`),
      ...Array.from({ length: 110 }, (_, i) => `noise ${i}`),
      ...Array.from({ length: 20 }, (_, i) => `launch plan ${i + 5}`),
    ]
    for (const words of script) {
      await wire.ok('message.send', textMessage(amy.userID, encryptMessage(words)))
      sent.push(words)
    }
    wire.close()
    configureChatService({ url: server.chatUrl, WebSocket: WebSocket as never, requestTimeoutMs: 8000 })
    await KitLogin.login({ chatAppID: APP_ID, userID: amy.userID, userSig: amy.userSig })
  }, 120_000)

  afterAll(async () => {
    await KitLogin.logout().catch(() => undefined)
    await server?.stop()
  })

  const query = (keywords: string[], extra: Partial<SearchQuery> = {}): SearchQuery => ({
    keywords,
    type: 'textMessage',
    time: { key: 'all' },
    ...extra,
  })
  const newestFirst = (words: string) => sent.filter((s) => s.includes(words)).reverse()

  it('finds a word inside encrypted texts, a page at a time, newest first, to the end', async () => {
    const first = await searchMessages(query(['launch']))
    expect(texts(first.messages).map((t) => t)).toEqual(newestFirst('launch').slice(0, 20).map(encryptMessage))
    expect(first.next).not.toBeNull()
    const second = await searchMessages(query(['launch']), first.next)
    expect(texts(second.messages)).toEqual(newestFirst('launch').slice(20).map(encryptMessage))
    expect(second.next).toBeNull()
  })

  it.each<[string, string[], string[]]>([
    ['every keyword must match, whatever the case', ['PLAN', '2'], ['launch plan 24', 'launch plan 23', 'launch plan 22', 'launch plan 21', 'launch plan 20', 'launch plan 12', 'launch plan 2']],
    ['a pasted ciphertext finds the text it stands for', [encryptMessage('noise 42')], ['noise 42']],
    ['nothing matches', ['zebra'], []],
  ])('%s', async (_name, keywords, expected) => {
    const page = await searchMessages(query(keywords))
    expect(texts(page.messages)).toEqual(expected.map(encryptMessage))
  })

  it('a time window in the past holds nothing; the conversation filter keeps to its conversation', async () => {
    const past = await searchMessages(query(['launch'], { time: { key: 'all', range: { from: '2020-01-01', to: '2020-01-31' } } }))
    expect(past.messages).toEqual([])
    const elsewhere = await searchMessages(query(['launch'], { conversationID: `C2C${amy.userID}` }))
    expect(elsewhere.messages).toEqual([])
    const here = await searchMessages(query(['launch'], { conversationID: `C2C${bob.userID}`, time: { key: 'today' } }))
    expect(here.messages).toHaveLength(20)
  })

  it('stops after its budget of service pages and carries on from there', async () => {
    const limits = { pageSize: 20, servicePages: 1 }
    // The newest service page holds twenty new matches, none of the old ones.
    const first = await searchMessages(query(['plan', '3']), null, limits)
    expect(texts(first.messages)).toEqual(['launch plan 23', 'launch plan 13'].map(encryptMessage))
    expect(first.next).not.toBeNull()
    const rest = await searchMessages(query(['plan', '3']), first.next, limits)
    expect(texts(rest.messages)).toEqual(['launch plan 3'].map(encryptMessage))
    expect(rest.next).toBeNull()
  })
})
