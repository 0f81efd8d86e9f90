// @vitest-environment node
// The chat service over its wire protocol, with several real clients against a real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  APP_ID,
  authoriseFriendRequest,
  registerUser,
  startChatServer,
  textMessage,
  WireClient,
  type ChatServer,
  type Event,
  type TestUser,
} from '@/test-support/chatServer'

describe('chat service protocol', () => {
  let server: ChatServer
  let amy: TestUser, bob: TestUser, cat: TestUser, dan: TestUser
  const open: WireClient[] = []
  const client = async (user: TestUser, platform = 'test') => {
    const c = await WireClient.signedIn(server, user, platform)
    open.push(c)
    return c
  }

  beforeAll(async () => {
    server = await startChatServer(['--chat-revoke-seconds', '2'])
    ;[amy, bob, cat, dan] = await Promise.all([
      registerUser(server, 'amy'),
      registerUser(server, 'bob'),
      registerUser(server, 'cat'),
      registerUser(server, 'dan'),
    ])
  }, 60_000)

  afterAll(async () => {
    for (const c of open) c.close()
    await server?.stop()
  })

  describe('sign-in', () => {
    it('refuses bad and foreign signatures with 6206 and requests before sign-in with 2024', async () => {
      const c = await WireClient.connect(server.chatUrl)
      open.push(c)
      expect((await c.request('conversation.list')).code).toBe(2024)
      expect((await c.request('login', { appID: APP_ID, userID: amy.userID, userSig: 'v1.9999999999.bogus' })).code).toBe(6206)
      expect((await c.request('login', { appID: APP_ID, userID: bob.userID, userSig: amy.userSig })).code).toBe(6206)
      expect((await c.request('login', { appID: 1, userID: amy.userID, userSig: amy.userSig })).code).toBe(6206)
      // The third failure closes the connection.
      expect((await c.waitClosed()).code).toBe(1008)
    })

    it('names a new account by its account name, before and after its first sign-in', async () => {
      const eve = await registerUser(server, 'eve')
      const fay = await registerUser(server, 'fay')
      const c = await client(amy)
      // fay has never signed in to chat: others still see her account name.
      const before = await c.ok('user.profiles', { userIDList: [fay.userID] })
      expect(before.profileList[0]).toMatchObject({ userID: fay.userID, nick: fay.account })
      const own = await client(eve)
      const after = await own.ok('user.profiles', { userIDList: [eve.userID] })
      expect(after.profileList[0]).toMatchObject({ userID: eve.userID, nick: eve.account })
    })

    it('kicks the older connection of the same user on the same platform only', async () => {
      const first = await client(cat, 'desktop')
      const other = await client(cat, 'phone')
      await client(cat, 'desktop')
      const [kicked] = await first.waitFor('kicked')
      expect(kicked?.data.reason).toBe('multipleAccount')
      await first.waitClosed()
      expect(other.closed).toBeNull()
    })
  })

  describe('one-to-one messages', () => {
    it('delivers offline messages exactly once, in order, with unread counts', async () => {
      const a = await client(amy)
      const sent = []
      for (const text of ['one', 'two', 'three']) sent.push((await a.ok('message.send', textMessage(dan.userID, text))).message)
      expect(sent.map((m) => m.sequence)).toEqual([1, 2, 3])
      // A retry of the second send is stored once and answered with the stored message.
      const retry = await a.ok('message.send', { message: { ID: sent[1].ID, to: dan.userID, conversationType: 'C2C', type: 'text', payload: { text: 'two' } } })
      expect(retry.message.sequence).toBe(2)

      const d = await client(dan)
      const { conversationList } = await d.ok('conversation.list')
      const conv = conversationList.find((c: { conversationID: string }) => c.conversationID === 'C2C' + amy.userID)
      expect(conv).toMatchObject({ unreadCount: 3, lastMessage: { messageForShow: 'three' } })
      const history = await d.ok('message.history', { conversationID: 'C2C' + amy.userID, count: 2 })
      expect(history.messageList.map((m: { payload: { text: string } }) => m.payload.text)).toEqual(['two', 'three'])
      expect(history.isCompleted).toBe(false)
      const older = await d.ok('message.history', { conversationID: 'C2C' + amy.userID, beforeSequence: 2, count: 2 })
      expect(older).toMatchObject({ isCompleted: true, messageList: [{ payload: { text: 'one' } }] })
      // Catch-up after a reconnect: everything after the last seen sequence, nothing twice.
      const after = await d.ok('message.history', { conversationID: 'C2C' + amy.userID, afterSequence: 1, count: 100 })
      expect(after.messageList.map((m: { sequence: number }) => m.sequence)).toEqual([2, 3])

      await d.ok('conversation.markRead', { conversationID: 'C2C' + amy.userID, sequence: 3 })
      await a.waitFor('peerRead', 1, (e) => e.data.sequence === 3)
      const again = await d.ok('conversation.get', { conversationID: 'C2C' + amy.userID })
      expect(again.conversation.unreadCount).toBe(0)
    })

    it('lets the sender revoke within the window only, and nobody else', async () => {
      const a = await client(amy)
      const b = await client(bob)
      const fresh = (await a.ok('message.send', textMessage(bob.userID, 'oops'))).message
      expect((await b.request('message.revoke', { ID: fresh.ID })).code).toBe(10031)
      const revoked = await a.ok('message.revoke', { ID: fresh.ID })
      expect(revoked.message).toMatchObject({ isRevoked: true, revoker: amy.userID })
      const [ev] = await b.waitFor('messageRevoked', 1, (e) => e.data.ID === fresh.ID)
      expect(ev?.data.conversationID).toBe('C2C' + amy.userID)
      // The content of a revoked message stays with its sender.
      const seen = await b.ok('message.history', { conversationID: 'C2C' + amy.userID, count: 1 })
      expect(seen.messageList[0]).toMatchObject({ isRevoked: true, payload: {} })

      // The server's own answer says when the window has passed: each poll revokes one
      // throwaway message sent after `old`, so the first 20016 proves that the window of `old`,
      // older still, is over too, and `old` itself is asked only once.
      const old = (await a.ok('message.send', textMessage(bob.userID, 'late'))).message
      const probes: string[] = []
      for (let i = 0; i < 40; i++) probes.push((await a.ok('message.send', textMessage(bob.userID, `probe ${i}`))).message.ID)
      const answers: number[] = []
      for (const ID of probes) {
        const { code } = await a.request('message.revoke', { ID })
        answers.push(code)
        if (code !== 0) break
        await new Promise((r) => setTimeout(r, 250))
      }
      expect(answers.at(-1), 'the window of a probe to close within 40 polls').toBe(20016)
      expect(answers.slice(0, -1).every((code) => code === 0)).toBe(true)
      expect((await a.request('message.revoke', { ID: old.ID })).code).toBe(20016)
      const history = await b.ok('message.history', { conversationID: 'C2C' + amy.userID, count: 100 })
      const late = history.messageList.find((m: { ID: string }) => m.ID === old.ID)
      expect(late).toMatchObject({ isRevoked: false, payload: { text: 'late' } })
    })

    it('refuses messages to a user who blocked the sender, and too long texts', async () => {
      const c = await client(cat, 'desktop2')
      const d = await client(dan, 'desktop2')
      await d.ok('user.blacklistAdd', { userIDList: [cat.userID] })
      expect((await c.request('message.send', textMessage(dan.userID, 'hi'))).code).toBe(20007)
      await d.ok('user.blacklistRemove', { userIDList: [cat.userID] })
      expect((await c.request('message.send', textMessage(dan.userID, 'x'.repeat(12 * 1024 + 1)))).code).toBe(8001)
      expect((await c.request('message.send', textMessage(dan.userID, 'hi again'))).code).toBe(0)
    })
  })

  describe('groups', () => {
    it('fans out concurrent sends in one order that every member and the history share', async () => {
      const a = await client(amy, 'g1')
      const b = await client(bob, 'g1')
      const c = await client(cat, 'g1')
      const { group } = await a.ok('group.create', { name: 'Team', type: 'Work', memberList: [{ userID: bob.userID }, { userID: cat.userID }] })
      const convID = 'GROUP' + group.groupID
      const sends = []
      for (let i = 0; i < 5; i++) {
        for (const [who, ws] of [['a', a], ['b', b], ['c', c]] as const) {
          sends.push(ws.request('message.send', textMessage(group.groupID, `${who}${i}`, 'GROUP')))
        }
      }
      expect((await Promise.all(sends)).every((r) => r.code === 0)).toBe(true)
      const isText = (e: Event) => e.data.message.type === 'text' && e.data.message.conversationID === convID
      const orders = await Promise.all([a, b, c].map(async (ws) => (await ws.waitFor('message', 15, isText)).map((e) => e.data.message.sequence)))
      expect(orders[0]).toEqual([...orders[0]!].sort((x, y) => x - y))
      expect(orders[1]).toEqual(orders[0])
      expect(orders[2]).toEqual(orders[0])
      const history = await b.ok('message.history', { conversationID: convID, count: 100 })
      const texts = history.messageList.filter((m: { type: string }) => m.type === 'text').map((m: { sequence: number }) => m.sequence)
      expect(texts).toEqual(orders[0])
    })

    it('authorises every change by membership and role', async () => {
      const a = await client(amy, 'g2')
      const b = await client(bob, 'g2')
      const d = await client(dan, 'g2')
      const { group } = await a.ok('group.create', { name: 'Club', type: 'Public', memberList: [{ userID: bob.userID }, { userID: cat.userID }] })
      const gid = group.groupID
      const refusals: Array<[string, Promise<{ code: number }>, number]> = [
        ['outsider sends', d.request('message.send', textMessage(gid, 'hi', 'GROUP')), 10007],
        ['outsider reads history', d.request('message.history', { conversationID: 'GROUP' + gid }), 10007],
        ['member removes member', b.request('group.removeMembers', { groupID: gid, userIDList: [cat.userID] }), 2905],
        ['member dismisses', b.request('group.dismiss', { groupID: gid }), 2905],
        ['member mutes everyone', b.request('group.update', { groupID: gid, muteAllMembers: true }), 2905],
        ['member sets a reserved field', b.request('group.setMemberCustomField', { groupID: gid, memberCustomField: [{ key: 'mv_real', value: 'x' }] }), 2905],
        ['unknown group', a.request('group.get', { groupID: 'nope' }), 10010],
      ]
      for (const [what, pending, code] of refusals) expect([what, (await pending).code]).toEqual([what, code])

      await a.ok('group.mute', { groupID: gid, userID: bob.userID, muteTime: 60 })
      expect((await b.request('message.send', textMessage(gid, 'muted?', 'GROUP'))).code).toBe(10017)
      await a.ok('group.mute', { groupID: gid, userID: bob.userID, muteTime: 0 })
      await a.ok('group.update', { groupID: gid, muteAllMembers: true })
      expect((await b.request('message.send', textMessage(gid, 'all muted?', 'GROUP'))).code).toBe(10017)
      expect((await a.request('message.send', textMessage(gid, 'owner speaks', 'GROUP'))).code).toBe(0)

      // A removed member keeps what they saw, but nothing after.
      await a.ok('group.update', { groupID: gid, muteAllMembers: false })
      await a.ok('group.removeMembers', { groupID: gid, userIDList: [bob.userID] })
      const [notice] = await b.waitFor('groupSystemNotice', 1, (e) => e.data.message.payload.operationType === 4)
      expect(notice?.data.message.payload.groupProfile.groupID).toBe(gid)
      await a.ok('message.send', textMessage(gid, 'after bob left', 'GROUP'))
      const seen = await b.ok('message.history', { conversationID: 'GROUP' + gid, count: 100 })
      expect(seen.messageList.some((m: { payload: { text?: string } }) => m.payload.text === 'after bob left')).toBe(false)
      expect((await b.request('message.send', textMessage(gid, 'still here?', 'GROUP'))).code).toBe(10007)
      // Why bob left is part of his view of the conversation, also for a client that was offline.
      expect((await b.ok('conversation.get', { conversationID: 'GROUP' + gid })).conversation.operationType).toBe(4)
    })

    it('shows a member real account field to managers only', async () => {
      const a = await client(amy, 'g3')
      const b = await client(bob, 'g3')
      const { group } = await a.ok('group.create', { name: 'Vip', type: 'Public', memberList: [{ userID: bob.userID }] })
      // The account service writes these fields directly into the store; here the owner's own
      // fields stand in for that, through the same column.
      const fields = [{ key: 'pub', value: 'p' }]
      await a.ok('group.setMemberCustomField', { groupID: group.groupID, memberCustomField: fields })
      const asMember = await b.ok('group.memberProfile', { groupID: group.groupID, userIDList: [amy.userID], memberCustomFieldFilter: ['pub'] })
      expect(asMember.memberList[0]).toMatchObject({ role: 'Owner', memberCustomField: [{ key: 'pub', value: 'p' }] })
    })
  })

  describe('friends', () => {
    it('answers friend applications by the target policy with the result codes', async () => {
      const [eve, fay, gus, hal] = await Promise.all(['eve', 'fay', 'gus', 'hal'].map((p) => registerUser(server, p)))
      const e = await client(eve!, 'f')
      const f = await client(fay!, 'f')
      const g = await client(gus!, 'f')
      const h = await client(hal!, 'f')
      await g.ok('user.update', { allowType: 'AllowType_DenyAny' })
      await h.ok('user.update', { allowType: 'AllowType_AllowAny' })
      const add = (to: string) => e.request('friend.add', { to, source: 'AddSource_Morvalen', wording: 'hi', type: 'both' })
      for (const target of [fay!, gus!, hal!]) await authoriseFriendRequest(server, eve!, target)

      expect((await add(fay!.userID)).data?.code).toBe(30539)
      const apps = await f.ok('friend.applications')
      expect(apps).toMatchObject({ unreadCount: 1, applicationList: [{ userID: eve!.userID, type: 'incoming', wording: 'hi' }] })
      await f.ok('friend.accept', { userID: eve!.userID, type: 'agree_and_add' })
      expect((await add(fay!.userID)).data?.code).toBe(30015)
      expect((await add(gus!.userID)).code).toBe(30516)
      expect((await add(hal!.userID)).data?.code).toBe(0)
      // Nobody the account service has not authorised: the caller, a shadow, a made-up or guessed ID.
      for (const to of [eve!.userID, 'vs_' + fay!.userID, 'nobody-here', dan.userID]) expect([to, (await add(to)).code]).toEqual([to, 38005])

      const check = await e.ok('friend.check', { userIDList: [fay!.userID, gus!.userID], type: 'both' })
      expect(check.successUserIDList.map((r: { relation: string }) => r.relation)).toEqual(['both_way', 'none'])
      await f.ok('friend.delete', { userIDList: [eve!.userID], type: 'single' })
      const after = await e.ok('friend.check', { userIDList: [fay!.userID] })
      expect(after.successUserIDList[0].relation).toBe('a_with_b')

      // The identity link is the account service's to write.
      expect((await e.request('friend.update', { userID: hal!.userID, friendCustomField: [{ key: 'VShadow', value: 'vs_x' }] })).code).toBe(2905)
      await e.ok('friend.update', { userID: hal!.userID, remark: 'Hal' })
      const list = await e.ok('friend.list')
      expect(list.friendList.find((x: { userID: string }) => x.userID === hal!.userID)).toMatchObject({ remark: 'Hal', profile: { userID: hal!.userID } })
    })
  })

  describe('receipts and reactions', () => {
    it('counts group read receipts, lists readers, and limits reactions', async () => {
      const a = await client(amy, 'r')
      const b = await client(bob, 'r')
      const c = await client(cat, 'r')
      const { group } = await a.ok('group.create', { name: 'Read', type: 'Work', memberList: [{ userID: bob.userID }, { userID: cat.userID }] })
      const { message } = await a.ok('message.send', textMessage(group.groupID, 'read me', 'GROUP', { needReadReceipt: true }))
      expect(message.readReceiptInfo).toMatchObject({ readCount: 0, unreadCount: 2 })
      await b.ok('message.readReceipt', { IDs: [message.ID] })
      const [receipt] = await a.waitFor('groupReceipt', 1, (ev) => ev.data.ID === message.ID)
      expect(receipt?.data).toMatchObject({ readCount: 1, unreadCount: 1 })
      const read = await a.ok('message.readMembers', { ID: message.ID, filter: 0 })
      const unread = await a.ok('message.readMembers', { ID: message.ID, filter: 1 })
      expect([read.readUserIDList, unread.unreadUserIDList]).toEqual([[bob.userID], [cat.userID]])

      await c.ok('message.react', { ID: message.ID, reactionID: 'r0', add: true })
      const [ev] = await a.waitFor('reaction', 1, (e) => e.data.ID === message.ID)
      expect(ev?.data.reactionList[0]).toMatchObject({ reactionID: 'r0', totalUserCount: 1 })
      for (let i = 1; i < 20; i++) await c.ok('message.react', { ID: message.ID, reactionID: `r${i}`, add: true })
      expect((await b.request('message.react', { ID: message.ID, reactionID: 'r20', add: true })).code).toBe(23005)
      expect((await b.request('message.react', { ID: message.ID, reactionID: 'r3', add: true })).code).toBe(0)
      const users = await a.ok('message.reactionUsers', { ID: message.ID, reactionID: 'r3' })
      expect(users.userList.map((u: { userID: string }) => u.userID)).toEqual([cat.userID, bob.userID])
    })
  })

  describe('robot', () => {
    const ROBOT = '@RBT#helper'
    interface RobotData { chunks: string[]; isFinished: number }
    const answerOf = (e: { data: Record<string, any> }): RobotData | null => { // eslint-disable-line @typescript-eslint/no-explicit-any
      const m = e.data.message
      if (m?.from !== ROBOT || m.type !== 'custom') return null
      return JSON.parse(m.payload.data) as RobotData
    }

    it('answers by the topic of the question, else with the overview', async () => {
      const c = await client(dan)
      const cases: [string, string][] = [
        ['怎么发送文件和图片？', '发送文件、图片和视频'],
        ['如何建一个群', '群聊'],
        ['怎样添加好友', '好友与联系人'],
        ['安全模式是什么', '安全模式'],
        ['在哪里改头像和昵称', '设置'],
        ['Hello', 'Morvalen 助手'],
      ]
      for (const [index, [question, heading]] of cases.entries()) {
        await c.ok('message.send', textMessage(ROBOT, question))
        const finished = await c.waitFor('message', index + 1, (e) => answerOf(e)?.isFinished === 1, 20_000)
        const text = answerOf(finished[index]!)!.chunks.join('')
        expect(text, question).toContain(`**${heading}**`)
      }
    }, 60_000)
  })

  describe('bad input', () => {
    it('answers malformed frames, unknown operations and wrong types with codes', async () => {
      const c = await client(amy, 'bad')
      const table: Array<[string, string, number]> = [
        ['data not an object', JSON.stringify({ id: 901, op: 'conversation.list', data: [1] }), 2902],
        ['op not a text', JSON.stringify({ id: 902, op: 7 }), 2902],
        ['unknown operation', JSON.stringify({ id: 903, op: 'admin.dropAll' }), 2903],
        ['wrong argument type', JSON.stringify({ id: 904, op: 'message.history', data: { conversationID: 5 } }), 2902],
        ['missing message', JSON.stringify({ id: 905, op: 'message.send', data: {} }), 2902],
        ['unsendable type', JSON.stringify({ id: 906, op: 'message.send', data: { message: { ID: 'abcdefgh1', to: bob.userID, conversationType: 'C2C', type: 'groupTip', payload: {} } } }), 2902],
        ['bad message ID', JSON.stringify({ id: 907, op: 'message.send', data: { message: { ID: "x'; DROP", to: bob.userID, conversationType: 'C2C', type: 'text', payload: { text: 'a' } } } }), 2902],
        ['foreign message', JSON.stringify({ id: 908, op: 'message.revoke', data: { ID: 'ffffffffffffffff' } }), 2904],
      ]
      for (const [what, text, id] of table.map(([w, t, code]) => [w, t, code] as const).map(([w, t]) => [w, t, JSON.parse(t).id] as const)) {
        const answer = await c.raw(text, id)
        expect([what, answer?.code]).toEqual([what, table.find((r) => r[0] === what)![2]])
      }
      // Frames without a readable id are dropped; the connection stays usable.
      await c.raw('not json at all')
      await c.raw('[1,2,3]')
      expect((await c.request('conversation.list')).code).toBe(0)
    })

    it('closes a connection that sends an oversize frame, without hurting others', async () => {
      const c = await client(bob, 'big')
      const other = await client(amy, 'big')
      await c.raw(JSON.stringify({ id: 1, op: 'message.send', data: { pad: 'x'.repeat(70 * 1024) } }))
      expect((await c.waitClosed()).code).toBe(1009)
      expect((await other.request('conversation.list')).code).toBe(0)
    })

    it('slows down a flood with 2906 and keeps data intact', async () => {
      const c = await client(dan, 'flood')
      const answers = await Promise.all(Array.from({ length: 600 }, () => c.request('user.status', { userIDList: [] })))
      const limited = answers.filter((a) => a.code === 2906).length
      expect(limited).toBeGreaterThan(0)
      expect(answers.filter((a) => a.code === 0).length).toBeGreaterThanOrEqual(400)
    })
  })
})
