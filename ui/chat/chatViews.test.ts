// The chat views mounted on the engine's real store (no service behind it): what a user sees for
// a conversation with messages of several kinds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { ConversationModel, KitChatService, KitStore, MessageModel, TYPES } from '@/chat-service'
import type { Conversation, Message } from '@/chat-service'
import { decryptMessage, encryptMessage } from '@/chat/crypto'
import { ConversationPane } from '@/chat'
import ChatPane from '@/chat/message-view/ChatPane.vue'

// happy-dom lays nothing out, so the virtual lists would show no rows; this stand-in shows them all.
async function allRows() {
  const { defineComponent, h } = await import('vue')
  return defineComponent({
    props: { data: { type: Array, required: true } },
    setup(props, { slots, expose }) {
      expose({ scrollToIndex() {}, scrollTo() {}, getItemOffset: () => 0, scrollOffset: 0, scrollSize: 0, viewportSize: 800 })
      return () => h('div', props.data.map((item, index) => slots.default?.({ item, index })))
    },
  })
}
vi.mock('virtua/vue', async () => ({ VList: await allRows() }))
vi.mock('@/chat/message-view/VirtualRows', async () => ({ default: await allRows() }))

const me = { userID: 'alice', nick: 'Alice', avatar: '', selfSignature: '', gender: '', birthday: 0, allowType: '', profileCustomField: [] }

function conversation(patch: Partial<Conversation>): ConversationModel {
  return new ConversationModel({
    conversationID: 'C2Cbob',
    type: 'C2C',
    userProfile: { ...me, userID: 'bob', nick: 'Bob' },
    groupProfile: null,
    remark: '',
    unreadCount: 0,
    isPinned: false,
    messageRemindType: 'AcceptAndNotify',
    lastMessage: null,
    draftText: '',
    groupAtInfoList: [],
    lastSequence: 0,
    operationType: 0,
    ...patch,
  })
}

let seq = 0
function message(patch: Partial<Message>): MessageModel {
  seq++
  return new MessageModel({
    ID: `m${seq}`,
    conversationID: 'C2Cbob',
    conversationType: 'C2C',
    type: 'text',
    flow: 'in',
    from: 'bob',
    to: 'alice',
    nick: 'Bob',
    nameCard: '',
    avatar: '',
    time: 1_700_000_000 + seq * 10,
    sequence: seq,
    status: 'success',
    progress: 1,
    payload: { text: '' },
    cloudCustomData: '',
    isRevoked: false,
    revoker: '',
    isDeleted: false,
    hasRiskContent: false,
    needReadReceipt: false,
    isPeerRead: false,
    readReceiptInfo: { readCount: 0, unreadCount: 0, isPeerRead: false },
    reactionList: [],
    atUserList: [],
    ...patch,
  })
}

let app: App | null = null
let host: HTMLElement
function mount(component: object) {
  host = document.createElement('div')
  host.style.height = '800px'
  document.body.appendChild(host)
  app = createApp(component)
  app.mount(host)
}
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
  }
}

beforeEach(() => {
  KitStore.update('user', 'userProfile', me)
})
afterEach(() => {
  vi.restoreAllMocks()
  app?.unmount()
  app = null
  host.remove()
  KitStore.update('conversation', 'currentConversationID', '')
  KitStore.update('conversation', 'currentConversation', null)
  KitStore.update('conversation', 'conversationList', [])
  KitStore.update('chat', 'messageList', [])
  KitStore.update('user', 'netStateChange', '')
})

describe('ConversationPane', () => {
  it('lists conversations with decrypted abstracts, badges and the network banner', async () => {
    KitStore.update('conversation', 'conversationList', [
      conversation({
        unreadCount: 120,
        lastMessage: {
          ID: 'x', lastTime: Date.now() / 1000 - 30, lastSequence: 1, fromAccount: 'bob', nick: 'Bob', nameCard: '',
          type: 'text', payload: { text: encryptMessage('see you at noon') }, messageForShow: '', isRevoked: false, cloudCustomData: '',
        },
      }),
      conversation({ conversationID: 'SYSTEMx', type: 'SYSTEM' }),
      conversation({
        conversationID: 'GROUPg1', type: 'GROUP', userProfile: null, operationType: 5,
        groupProfile: { groupID: 'g1', name: '项目组' } as Conversation['groupProfile'],
      }),
    ])
    KitStore.update('user', 'netStateChange', TYPES.NET_STATE_DISCONNECTED)
    mount(ConversationPane)
    await settle()
    const items = host.querySelectorAll('[data-testid="conversation-item"]')
    expect(items).toHaveLength(2)
    expect(items[0]!.textContent).toContain('see you at noon')
    expect(items[0]!.textContent).toContain('刚刚')
    expect(items[0]!.querySelector('[data-testid="unread-badge"]')?.textContent).toBe('99+')
    expect(items[1]!.textContent).toContain('该群聊已被解散')
    expect(host.textContent).toContain('网络异常，请您检查网络设置')
  })
})

describe('ChatPane', () => {
  it('shows every kind of message of the open conversation', async () => {
    const c = conversation({})
    KitStore.update('conversation', 'conversationList', [c])
    KitStore.update('conversation', 'currentConversationID', c.conversationID)
    KitStore.update('conversation', 'currentConversation', c)
    const quoted = message({ payload: { text: encryptMessage('original words') } })
    KitStore.update('chat', 'messageList', [
      quoted,
      message({
        flow: 'out', from: 'alice', nick: 'Alice', payload: { text: encryptMessage('hello [KitEmoji_Smile]') }, isPeerRead: true,
        cloudCustomData: JSON.stringify({ messageReply: { messageID: quoted.ID, messageAbstract: encryptMessage('original words'), messageSender: 'Bob', messageType: 1, version: 1 } }),
      }),
      message({ type: 'file', payload: { uuid: 'u', fileName: '报告.pdf', fileUrl: 'http://h/f', fileSize: 2048 } }),
      message({ type: 'custom', payload: { data: JSON.stringify({ businessID: 'user_typing_status', typingStatus: 1 }), description: '', extension: '' } }),
      message({ isRevoked: true, revoker: 'bob' }),
      message({ flow: 'out', from: 'alice', isRevoked: true, revoker: 'alice', payload: { text: encryptMessage('take back') } }),
    ])
    mount(ChatPane)
    await settle()
    const text = host.textContent ?? ''
    expect(host.querySelector('[data-testid="chat-title"]')?.textContent).toBe('Bob')
    expect(text).toContain('original words')
    expect(text).toContain('hello')
    expect(host.querySelector('img[alt="[微笑]"]')).not.toBeNull()
    expect(host.querySelector('[data-testid="quote-reference"]')?.textContent).toBe('Bob: original words')
    expect(host.querySelector('[data-testid="read-receipt"]')?.textContent).toBe('已读')
    expect(host.querySelector('[data-testid="message-file"]')?.textContent).toContain('2.00Kb')
    expect(host.querySelectorAll('[data-testid="message-row"]')).toHaveLength(5)
    const revoked = Array.from(host.querySelectorAll('[data-testid="message-revoked"]')).map((e) => e.textContent?.trim())
    expect(revoked).toEqual(['Bob撤回了一条消息', '您撤回了一条消息 重新编辑'])
    // The editor comes in its own file, built after the first page is on screen.
    await vi.waitFor(() => expect(host.querySelector('[data-testid="composer"]')).not.toBeNull())
  })

  it('keeps hidden messages out and the order right as older pages arrive in front', async () => {
    const c = conversation({})
    KitStore.update('conversation', 'currentConversationID', c.conversationID)
    KitStore.update('conversation', 'currentConversation', c)
    const text = (words: string, patch: Partial<Message> = {}) => message({ payload: { text: encryptMessage(words) }, ...patch })
    const typing = () =>
      message({ type: 'custom', payload: { data: JSON.stringify({ businessID: 'user_typing_status', typingStatus: 1 }), description: '', extension: '' } })
    // Every drawn row, as its text (a typing notice or deleted message would show up as an extra row).
    const shown = () =>
      Array.from(host.querySelectorAll('[data-testid="message-row"]')).map(
        (row) => row.querySelector('[data-testid="message-text"]')?.textContent ?? '(not text)',
      )
    const newest = [text('new 1'), typing(), text('new 2')]
    KitStore.update('chat', 'messageList', newest)
    mount(ChatPane)
    await settle()
    expect(shown()).toEqual(['new 1', 'new 2'])

    // Nothing hidden in the new page, then a page with a deleted message and a typing notice.
    const middle = [text('mid 1'), text('mid 2')]
    KitStore.update('chat', 'messageList', [...middle, ...newest])
    await settle()
    expect(shown()).toEqual(['mid 1', 'mid 2', 'new 1', 'new 2'])
    const oldest = [text('old 1'), text('gone', { isDeleted: true }), typing()]
    KitStore.update('chat', 'messageList', [...oldest, ...middle, ...newest])
    await settle()
    expect(shown()).toEqual(['old 1', 'mid 1', 'mid 2', 'new 1', 'new 2'])
  })

  it('answers clicks, right clicks, ticks and broken avatars on the parts of a row', async () => {
    const c = conversation({})
    KitStore.update('conversation', 'currentConversationID', c.conversationID)
    KitStore.update('conversation', 'currentConversation', c)
    const quoted = message({ payload: { text: encryptMessage('original words') } })
    const reply = message({
      flow: 'out', from: 'alice', nick: 'Alice', payload: { text: encryptMessage('about that') }, avatar: 'https://x.invalid/a.png',
      cloudCustomData: JSON.stringify({ messageReply: { messageID: quoted.ID, messageAbstract: encryptMessage('[KitEmoji_Smile] original'), messageSender: 'Bob', messageType: 1, version: 1 } }),
    })
    KitStore.update('chat', 'messageList', [quoted, reply])
    mount(ChatPane)
    await settle()
    const row = (m: Message) => host.querySelector<HTMLElement>(`[data-message-id="${m.ID}"]`)!

    // The emoji picture inside the quote reference: the quoted message is highlighted.
    row(reply).querySelector('[data-testid="quote-reference"] img')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(row(quoted).classList).toContain('msg-row--highlight')

    // A right click on the text inside a bubble opens the menu of that message; its multi-select
    // shows the ticks, and a tick selects the other message too.
    row(quoted).querySelector('[data-testid="message-text"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await settle()
    const multi = host.querySelector<HTMLElement>('[data-testid="message-menu"] [data-entry="multiSelect"]')
    expect(multi).not.toBeNull()
    multi!.click()
    await settle()
    const tick = row(reply).querySelector<HTMLInputElement>('[data-testid="message-select"]')!
    tick.checked = true
    tick.dispatchEvent(new Event('change', { bubbles: true }))
    await settle()
    expect(Array.from(host.querySelectorAll<HTMLInputElement>('[data-testid="message-select"]')).map((e) => e.checked)).toEqual([true, true])

    // A picture that fails to load does not bubble its error; the row still gets the default.
    const avatar = row(reply).querySelector<HTMLImageElement>('.msg-row__avatar')!
    expect(avatar.getAttribute('src')).toBe('https://x.invalid/a.png')
    avatar.dispatchEvent(new Event('error'))
    expect(avatar.getAttribute('src')).not.toBe('https://x.invalid/a.png')
  })

  it('replaces the input area with the not-in-group bar', async () => {
    const c = conversation({
      conversationID: 'GROUPg1', type: 'GROUP', userProfile: null, operationType: 4,
      groupProfile: { groupID: 'g1', name: '项目组', notification: '明天开会' } as Conversation['groupProfile'],
    })
    KitStore.update('conversation', 'currentConversationID', c.conversationID)
    KitStore.update('conversation', 'currentConversation', c)
    mount(ChatPane)
    await settle()
    expect(host.querySelector('[data-testid="not-in-group"]')?.textContent).toBe('您已被管理员移出群聊')
    expect(host.querySelector('[data-testid="composer"]')).toBeNull()
    expect(host.querySelector('[data-testid="group-notice"]')).toBeNull()
  })
})

describe('Composer', () => {
  it('sends a pasted picture and pasted text in document order, then empties the editor', async () => {
    const c = conversation({})
    KitStore.update('conversation', 'currentConversationID', c.conversationID)
    KitStore.update('conversation', 'currentConversation', c)
    KitStore.update('chat', 'messageList', [message({ payload: { text: encryptMessage('hello') } })])
    const sent: string[] = []
    vi.spyOn(KitChatService, 'sendImageMessage').mockImplementation(((options: { payload: { file: File } }) => {
      sent.push(`image:${options.payload.file.name}`)
      return Promise.resolve({})
    }) as never)
    vi.spyOn(KitChatService, 'sendTextMessage').mockImplementation(((options: { payload: { text: string } }) => {
      sent.push(`text:${decryptMessage(options.payload.text)}`)
      return Promise.resolve({})
    }) as never)
    mount(ChatPane)
    const editor = await vi.waitFor(() => {
      const found = host.querySelector<HTMLElement>('[data-testid="composer-editor"]')
      expect(found).not.toBeNull()
      return found!
    })
    await settle()
    const paste = (fill: (data: DataTransfer) => void) => {
      const data = new DataTransfer()
      fill(data)
      editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    }
    paste((data) => data.items.add(new File(['x'], 'shot.png', { type: 'image/png' })))
    paste((data) => data.setData('text/plain', 'see [KitEmoji_Smile]'))
    await settle()
    expect(editor.querySelector('img.composer-image')).not.toBeNull()
    expect(editor.querySelector('img.composer-emoji')).not.toBeNull()
    host.querySelector<HTMLElement>('[data-testid="send-button"]')!.click()
    await settle()
    expect(sent).toEqual(['image:shot.png', 'text:see [微笑]'])
    expect(editor.querySelector('img')).toBeNull()
  })
})

describe('emoji text', () => {
  it('draws emoji codes as pictures, everything else only as text, and follows changes', async () => {
    const { defineComponent, h, ref, withDirectives } = await import('vue')
    const { vEmojiText } = await import('@/chat/shared/EmojiText')
    const text = ref('')
    mount(defineComponent(() => () => withDirectives(h('span', { class: 'probe' }), [[vEmojiText, { text: text.value, size: 16 }]])))
    const probe = () => host.querySelector('.probe')!
    const cases: Array<[string, string, string[]]> = [
      ['<img src=x onerror=alert(1)> & [不存在]', '<img src=x onerror=alert(1)> & [不存在]', []],
      ['hi [微笑] there[Like]', 'hi  there', ['[微笑]', '[赞]']],
      ['', '', []],
      ['back to plain', 'back to plain', []],
    ]
    for (const [input, shownText, pictures] of cases) {
      text.value = input
      await settle()
      expect(probe().textContent).toBe(shownText)
      expect([...probe().querySelectorAll('img')].map((img) => img.alt)).toEqual(pictures)
      expect(probe().querySelectorAll(':not(img.emoji-text__emoji)')).toHaveLength(0)
    }
  })
})
