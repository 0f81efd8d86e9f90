import { afterEach, describe, expect, it, vi } from 'vitest'
import { KitChatService, KitStore } from '@/chat-service'
import { decryptMessage } from '@/chat/crypto'
import { sendItems, sendMedia, type Destination, type MediaKind } from './sendMessages'

const SENDERS = ['sendTextMessage', 'sendTextAtMessage', 'sendImageMessage', 'sendVideoMessage', 'sendFileMessage'] as const
type Sender = (typeof SENDERS)[number]

/** Every send of the chat service, in order, answered with `answer`. */
function recordSends(answer: () => Promise<unknown> = () => Promise.resolve({})) {
  const calls: Array<{ via: Sender; options: Record<string, unknown>; push: Record<string, unknown> }> = []
  for (const via of SENDERS) {
    vi.spyOn(KitChatService, via).mockImplementation(((options: Record<string, unknown>, extras: { offlinePushInfo: Record<string, unknown> }) => {
      calls.push({ via, options, push: extras.offlinePushInfo })
      return answer()
    }) as never)
  }
  return calls
}

const group: Destination = {
  to: 'g1',
  conversationType: 'GROUP',
  isGroup: true,
  needReadReceipt: true,
  push: { title: '项目组', sender: 'g1', nickName: 'Alice', toGroup: true },
}
const oneToOne: Destination = {
  to: 'bob',
  conversationType: 'C2C',
  isGroup: false,
  needReadReceipt: false,
  push: { title: 'Alice', sender: 'alice', nickName: 'Alice', toGroup: false },
}
const png = new File(['x'], 'a.png', { type: 'image/png' })
const pdf = new File(['x'], 'c.pdf', { type: 'application/pdf' })

afterEach(() => {
  vi.restoreAllMocks()
  KitStore.update('chat', 'quoteMessage', {})
  document.body.innerHTML = ''
})

describe('sending the composer content', () => {
  it('sends the items in document order: texts encrypted with their mentions, media as files, empty texts not at all', () => {
    const calls = recordSends()
    sendItems(group, [
      { kind: 'text', text: 'hi [KitEmoji_Smile]', atUserList: ['bob'] },
      { kind: 'image', file: png },
      { kind: 'text', text: '', atUserList: [] },
      { kind: 'file', file: pdf },
    ])
    expect(calls.map((c) => c.via)).toEqual(['sendTextAtMessage', 'sendImageMessage', 'sendFileMessage'])
    const [text, image] = calls
    const payload = text!.options.payload as { text: string; atUserList: string[] }
    expect(decryptMessage(payload.text)).toBe('hi [KitEmoji_Smile]')
    expect(payload.atUserList).toEqual(['bob'])
    expect(text!.push.description).toBe('hi [微笑]')
    expect(JSON.parse(String(text!.push.extension))).toEqual({
      entity: { sender: 'g1', nickName: 'Alice', chatType: 2, version: 1, action: 1 },
    })
    expect(image!.options).toEqual({ to: 'g1', conversationType: 'GROUP', needReadReceipt: true, payload: { file: png } })
    expect(image!.push).toMatchObject({ title: '项目组', description: '[图片]' })
  })

  it('sends a one-to-one text without mentions', () => {
    const calls = recordSends()
    sendItems(oneToOne, [{ kind: 'text', text: 'plain', atUserList: ['x'] }])
    expect(calls.map((c) => c.via)).toEqual(['sendTextMessage'])
    expect(Object.keys(calls[0]!.options.payload as object)).toEqual(['text'])
    expect(JSON.parse(String(calls[0]!.push.extension)).entity).toMatchObject({ sender: 'alice', chatType: 1 })
  })

  it.each<[MediaKind, File, Sender, string]>([
    ['image', png, 'sendImageMessage', '[图片]'],
    ['video', new File(['x'], 'b.mp4', { type: 'video/mp4' }), 'sendVideoMessage', '[视频]'],
    ['file', pdf, 'sendFileMessage', '[文件]'],
  ])('a chosen %s goes out like one from the editor', (kind, file, via, description) => {
    const calls = recordSends()
    sendMedia(oneToOne, kind, file)
    sendItems(oneToOne, [{ kind, file }])
    expect(calls.map((c) => c.via)).toEqual([via, via])
    expect(calls[0]).toEqual(calls[1])
    expect(calls[0]!.push.description).toBe(description)
  })

  it('a refused send shows the fixed text of its code and lets the quote go', async () => {
    recordSends(() => Promise.reject({ code: 80001, message: 'sensitive' }))
    KitStore.update('chat', 'quoteMessage', { message: { ID: 'q' } } as never)
    sendMedia(oneToOne, 'file', pdf)
    await vi.waitFor(() => expect(document.querySelector('.kit-message-toast')).not.toBeNull())
    expect(document.querySelector('.kit-message-toast')!.textContent).toContain('消息或者资料中文本存在敏感内容,发送失败')
    expect(KitStore.getData('chat', 'quoteMessage')).toEqual({})
  })
})
