// @vitest-environment node
// How often the conversation list crosses the wire around a sign-in, against a real chat service:
// a list of thousands of entries asked for twice holds the connection and the page twice.
import WebSocket from 'ws'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { configureChatService, KitConversationService, KitLogin } from '../index'
import { APP_ID, registerUser, startChatServer, textMessage, WireClient, type ChatServer, type TestUser } from '@/test-support/chatServer'

// The operations this client sent, in order.
const sentOps: string[] = []
class CountingWebSocket extends WebSocket {
  override send(data: string): void {
    const op = (JSON.parse(data) as { op?: string }).op
    if (op) sentOps.push(op)
    super.send(data)
  }
}
const listRequests = () => sentOps.filter((op) => op === 'conversation.list').length

describe('conversation list around a sign-in', () => {
  let server: ChatServer
  let amy: TestUser, bob: TestUser

  beforeAll(async () => {
    server = await startChatServer()
    ;[amy, bob] = await Promise.all([registerUser(server, 'amy'), registerUser(server, 'bob')])
    configureChatService({ url: server.chatUrl, WebSocket: CountingWebSocket as never, requestTimeoutMs: 8000 })
    const bobWire = await WireClient.signedIn(server, bob)
    await bobWire.ok('message.send', textMessage(amy.userID, 'hello amy'))
    bobWire.close()
  }, 60_000)

  afterAll(async () => {
    await KitLogin.logout().catch(() => undefined)
    await server?.stop()
  })

  it('serves the list of the sign-in without asking again, and shares a refresh under way', async () => {
    for (const round of [1, 2]) {
      sentOps.length = 0
      await KitLogin.login({ chatAppID: APP_ID, userID: amy.userID, userSig: amy.userSig })
      expect(listRequests(), `sign-in ${round}`).toBe(1)
      const { data } = await KitConversationService.getConversationList({ ofSignIn: true })
      expect(listRequests(), `sign-in ${round}`).toBe(1)
      expect(data.conversationList.map((c) => c.conversationID)).toEqual([`C2C${bob.userID}`])
      expect(data.conversationList[0]?.lastMessage?.messageForShow).toBe('hello amy')

      // Two refreshes at once are one request; a refresh after it has answered is a new one.
      const both = await Promise.all([KitConversationService.getConversationList(), KitConversationService.getConversationList()])
      expect(both.map((r) => r.data.conversationList.length)).toEqual([1, 1])
      expect(listRequests()).toBe(2)
      await KitConversationService.getConversationList()
      expect(listRequests()).toBe(3)
      await KitLogin.logout()
    }
  })
})
