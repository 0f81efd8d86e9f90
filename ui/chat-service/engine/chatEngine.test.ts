// @vitest-environment node
// The interface's chat engine against a real chat service: sign-in, stores, sending, history,
// read state, reconnect with exact catch-up and retried sends, and being kicked.
import WebSocket from 'ws'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  configureChatService,
  KitChatService,
  KitConversationService,
  KitLogin,
  KitStore,
  type Message,
} from '../index'
import {
  APP_ID,
  registerUser,
  startChatServer,
  textMessage,
  WireClient,
  type ChatServer,
  type TestUser,
} from '@/test-support/chatServer'

async function until<T>(probe: () => T | undefined | null | false, what: string, timeoutMs = 8000): Promise<T> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 20))
  }
}

const texts = (list: Message[]) =>
  list.filter((m) => m.type === 'text').map((m) => (m.payload as { text: string }).text)

describe('chat engine', () => {
  let server: ChatServer
  let amy: TestUser, bob: TestUser
  let bobWire: WireClient

  beforeAll(async () => {
    server = await startChatServer()
    ;[amy, bob] = await Promise.all([registerUser(server, 'amy'), registerUser(server, 'bob')])
    configureChatService({ url: server.chatUrl, WebSocket: WebSocket as never, requestTimeoutMs: 8000 })
    bobWire = await WireClient.signedIn(server, bob)
  }, 60_000)

  afterAll(async () => {
    await KitLogin.logout().catch(() => undefined)
    bobWire?.close()
    await server?.stop()
  })

  it('rejects a bad signature with its code and stays signed out', async () => {
    await expect(KitLogin.login({ chatAppID: APP_ID, userID: amy.userID, userSig: 'v1.1.bad' })).rejects.toMatchObject({ code: 6206 })
    await expect(KitConversationService.getConversationList()).rejects.toMatchObject({ code: 2024 })
  })

  it('signs in, receives, opens a conversation and marks it read', async () => {
    await KitLogin.login({ chatAppID: APP_ID, userID: amy.userID, userSig: amy.userSig })
    expect(KitStore.getData('user', 'userProfile')?.userID).toBe(amy.userID)
    expect(KitStore.getData('user', 'netStateChange')).toBe('connected')

    const arrivals: Message[][] = []
    const onNew = (list: Message[]) => arrivals.push(list)
    KitStore.watch('chat', { newMessageList: onNew })
    await bobWire.ok('message.send', textMessage(amy.userID, 'hello amy'))
    const conv = await until(
      () => KitStore.getData('conversation', 'conversationList').find((c) => c.conversationID === 'C2C' + bob.userID),
      'the conversation with bob',
    )
    expect(conv.unreadCount).toBe(1)
    expect(KitStore.getData('conversation', 'totalUnreadCount')).toBe(1)
    expect(arrivals.flat().map((m) => m.flow)).toContain('in')
    KitStore.unwatch('chat', { newMessageList: onNew })

    await KitConversationService.switchConversation('C2C' + bob.userID)
    expect(texts(KitStore.getData('chat', 'messageList'))).toEqual(['hello amy'])
    expect(KitStore.getData('chat', 'isCompleted')).toBe(true)
    expect(KitStore.getConversationModel('C2C' + bob.userID)?.unreadCount).toBe(0)
    await bobWire.waitFor('peerRead')
  })

  it('sends with a quote, revokes, and fails with the service code', async () => {
    const incoming = KitStore.getData('chat', 'messageList')[0]!
    KitStore.getMessageModel(incoming.ID)!.quoteMessage()
    const { data } = await KitChatService.sendTextMessage({ to: bob.userID, conversationType: 'C2C', payload: { text: 'hi bob' } })
    expect(data.message).toMatchObject({ status: 'success', flow: 'out', sequence: 2 })
    expect(JSON.parse(data.message.cloudCustomData).messageReply).toMatchObject({ messageID: incoming.ID, messageAbstract: 'hello amy', version: 1 })
    expect(KitStore.getData('chat', 'quoteMessage')).toEqual({})
    await bobWire.waitFor('message', 1, (e) => e.data.message.payload.text === 'hi bob')

    await KitStore.getMessageModel(data.message.ID)!.revokeMessage()
    expect(KitStore.getData('chat', 'messageList').find((m) => m.ID === data.message.ID)?.isRevoked).toBe(true)

    const tooLong = KitChatService.sendTextMessage({ to: bob.userID, conversationType: 'C2C', payload: { text: 'x'.repeat(13_000) } })
    await expect(tooLong).rejects.toMatchObject({ code: 8001 })
    expect(KitStore.getData('chat', 'messageList').at(-1)).toMatchObject({ status: 'fail', errorCode: 8001 })
  })

  it('pages older history in front in order and never changes a list it has handed out', async () => {
    const carol = await registerUser(server, 'carol')
    const carolWire = await WireClient.signedIn(server, carol)
    try {
      for (let i = 1; i <= 35; i++) await carolWire.ok('message.send', textMessage(amy.userID, `m${i}`))
      const numbers = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `m${from + i}`)
      await KitConversationService.switchConversation('C2C' + carol.userID)
      const firstPage = KitStore.getData('chat', 'messageList')
      expect(texts(firstPage)).toEqual(numbers(21, 35))

      await KitChatService.getMessageList({ conversationID: 'C2C' + carol.userID })
      const twoPages = KitStore.getData('chat', 'messageList')
      expect(texts(twoPages)).toEqual(numbers(6, 35))
      expect(texts(firstPage)).toEqual(numbers(21, 35))
      await KitChatService.getMessageList({ conversationID: 'C2C' + carol.userID })
      expect(texts(KitStore.getData('chat', 'messageList'))).toEqual(numbers(1, 35))
      expect(KitStore.getData('chat', 'isCompleted')).toBe(true)

      const beforeNew = KitStore.getData('chat', 'messageList')
      await carolWire.ok('message.send', textMessage(amy.userID, 'm36'))
      await until(() => KitStore.getData('chat', 'messageList').length === 36, 'the new message in the open list')
      expect(texts(KitStore.getData('chat', 'messageList'))).toEqual(numbers(1, 36))
      expect(texts(beforeNew)).toEqual(numbers(1, 35))
      expect(texts(twoPages)).toEqual(numbers(6, 35))
    } finally {
      carolWire.close()
      await KitConversationService.switchConversation('C2C' + bob.userID)
    }
  })

  it('reconnects after the service restarts, retries a pending send once and catches up exactly', async () => {
    const states: string[] = []
    const onNet = (s: string) => states.push(s)
    KitStore.watch('user', { netStateChange: onNet })
    await server.kill()
    await until(() => states.includes('connecting'), 'the engine to notice the loss')
    const pending = KitChatService.sendTextMessage({ to: bob.userID, conversationType: 'C2C', payload: { text: 'sent while offline' } })
    await server.restart()
    // Bob speaks before amy's engine is back: the catch-up must bring it, once.
    bobWire = await WireClient.signedIn(server, bob)
    await bobWire.ok('message.send', textMessage(amy.userID, 'while you were away'))
    const { data } = await pending
    expect(data.message.status).toBe('success')
    await until(() => texts(KitStore.getData('chat', 'messageList')).includes('while you were away'), 'the missed message')
    // The pending send went out again only after the catch-up, so both are over. A marker sent
    // now reaches amy after everything the service had for her, a second copy included.
    await bobWire.ok('message.send', textMessage(amy.userID, 'marker after the catch-up'))
    await until(() => texts(KitStore.getData('chat', 'messageList')).includes('marker after the catch-up'), 'the marker')
    const list = KitStore.getData('chat', 'messageList')
    expect(texts(list).filter((t) => t === 'while you were away')).toHaveLength(1)
    expect(texts(list).filter((t) => t === 'sent while offline')).toHaveLength(1)
    // Stored messages in sequence order; the failed one from before keeps its place and mark.
    const sequences = list.filter((m) => m.status === 'success').map((m) => m.sequence)
    expect(sequences).toEqual([...sequences].sort((a, b) => a - b))
    const history = await bobWire.ok('message.history', { conversationID: 'C2C' + amy.userID, count: 100 })
    expect(history.messageList.filter((m: { payload: { text?: string } }) => m.payload.text === 'sent while offline')).toHaveLength(1)
    KitStore.unwatch('user', { netStateChange: onNet })
    expect(states.at(-1)).toBe('connected')
  }, 30_000)

  it('reports being kicked by a newer sign-in on the same platform', async () => {
    const other = await WireClient.signedIn(server, amy, 'web')
    await until(() => KitStore.getData('user', 'kickedOut'), 'the kick')
    expect(KitStore.getData('user', 'kickedOut')).toBe('multipleAccount')
    await expect(KitConversationService.getConversationList()).rejects.toMatchObject({ code: 2024 })
    other.close()
  })
})
