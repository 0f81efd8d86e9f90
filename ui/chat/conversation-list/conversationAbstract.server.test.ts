// @vitest-environment node
// The preview of a conversation as it comes back from the real chat service after a reload: every
// kind of last message reads the same as it does when the message arrives live.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Conversation } from '@/chat-service'
import {
  messageID,
  registerUser,
  startChatServer,
  WireClient,
  type ChatServer,
  type TestUser,
} from '@/test-support/chatServer'
import { conversationAbstract } from './conversationAbstract'

const ROBOT = '@RBT#helper'

describe('conversation preview from the service list', () => {
  let server: ChatServer
  let amy: TestUser, bob: TestUser
  let amyWire: WireClient, bobWire: WireClient

  beforeAll(async () => {
    server = await startChatServer()
    amy = await registerUser(server, 'amy')
    bob = await registerUser(server, 'bob')
    ;[amyWire, bobWire] = await Promise.all([WireClient.signedIn(server, amy), WireClient.signedIn(server, bob)])
  }, 60_000)

  afterAll(async () => {
    amyWire?.close()
    bobWire?.close()
    await server?.stop()
  })

  const listed = async (conversationID: string): Promise<Conversation> => {
    const { conversationList } = await amyWire.ok('conversation.list')
    const found = (conversationList as Conversation[]).find((c) => c.conversationID === conversationID)
    if (!found) throw new Error(`${conversationID} is not in the list`)
    return found
  }
  const preview = (c: Conversation) => conversationAbstract(c, { myUserID: amy.userID, isCurrent: false })

  it.each([
    ['image', { imageInfoArray: [{ url: 'http://127.0.0.1/a.png', width: 10, height: 10 }] }, '[Image]', '[图片]'],
    ['audio', { url: 'http://127.0.0.1/a.m4a', second: 3 }, '[Voice]', '[语音]'],
    ['video', { videoUrl: 'http://127.0.0.1/a.mp4', videoSecond: 3 }, '[Video]', '[视频]'],
    ['file', { fileName: 'a.pdf', fileSize: 24, fileUrl: 'http://127.0.0.1/a.pdf' }, '[File]', '[文件]'],
    ['face', { index: 1, data: 'x' }, '[Animated Sticker]', '[动画表情]'],
    ['location', { description: '北京', longitude: 116.4, latitude: 39.9 }, '[Location]', '[地理位置]'],
    ['merged', { title: '聊天记录', abstractList: ['a: b'], messageList: [] }, '[Chat Record]', '[聊天记录]'],
    ['custom', { data: '{"businessID":"order"}', description: '', extension: '' }, '[Custom Messages]', '[自定义消息]'],
  ])('a last %s message', async (type, payload, wireShow, shown) => {
    const sent = await bobWire.request('message.send', {
      message: { ID: messageID(), to: amy.userID, conversationType: 'C2C', type, payload },
    })
    expect(sent.code, JSON.stringify(sent)).toBe(0)
    const conv = await listed(`C2C${bob.userID}`)
    expect(conv.lastMessage?.type).toBe(type)
    expect(conv.lastMessage?.messageForShow).toBe(wireShow)
    expect(preview(conv)).toBe(shown)
    // Whatever an older service sends, the interface reads the kind itself.
    expect(preview({ ...conv, lastMessage: { ...conv.lastMessage!, messageForShow: '' } })).toBe(shown)
  })

  it('a robot answer', async () => {
    await amyWire.ok('message.send', {
      message: { ID: messageID(), to: ROBOT, conversationType: 'C2C', type: 'text', payload: { text: '你好' } },
    })
    await amyWire.waitFor('message', 1, (e) => (e.data as { message?: { from?: string } })?.message?.from === ROBOT, 15_000)
    const conv = await listed(`C2C${ROBOT}`)
    expect(conv.lastMessage?.fromAccount).toBe(ROBOT)
    expect(preview(conv)).toBe('[自定义消息]')
  })
})
