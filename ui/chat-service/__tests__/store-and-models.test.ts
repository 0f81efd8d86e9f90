import { describe, expect, it, vi } from 'vitest'
import { ChatStore } from '../store'
import { MessageModel } from '../models'
import { KitChatService, KitConversationService, KitGroupService, KitFriendService } from '../index'
import type { Message } from '../types'

function message(patch: Partial<Message>): MessageModel {
  return new MessageModel({
    ID: 'm1', conversationID: 'C2Cbob', conversationType: 'C2C', type: 'text', flow: 'in', from: 'bob', to: 'amy',
    nick: '', nameCard: '', avatar: '', time: 1, sequence: 1, status: 'success', progress: 1, payload: { text: 'hi' },
    cloudCustomData: '', isRevoked: false, revoker: '', isDeleted: false, hasRiskContent: false, needReadReceipt: false,
    isPeerRead: false, readReceiptInfo: { readCount: 0, unreadCount: 0, isPeerRead: false }, reactionList: [],
    atUserList: [], ...patch,
  })
}

describe('store', () => {
  it('runs a watcher at once and on each update, and stops after unwatch', () => {
    const store = new ChatStore()
    const seen: string[] = []
    const handler = (v: string) => seen.push(v)
    store.watch('conversation', { currentConversationID: handler })
    store.update('conversation', 'currentConversationID', 'C2Cbob')
    store.unwatch('conversation', { currentConversationID: handler })
    store.update('conversation', 'currentConversationID', 'C2Camy')
    expect(seen).toEqual(['', 'C2Cbob'])
    expect(store.getData('conversation', 'currentConversationID')).toBe('C2Camy')
  })

  it('keeps notifying the other watchers when one throws', () => {
    const store = new ChatStore()
    const good = vi.fn()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    store.watch('custom', { k: () => { throw new Error('boom') } } as never)
    store.watch('custom', { k: good } as never)
    store.update('custom', 'k' as never, 1 as never)
    expect(good).toHaveBeenLastCalledWith(1)
  })
})

describe('message model', () => {
  it('reports call signalling only for custom data with businessID 1', () => {
    const call = message({
      type: 'custom',
      payload: { data: JSON.stringify({ businessID: 1, inviter: 'bob', actionType: 1, data: JSON.stringify({ businessID: 'av_call', call_type: 2 }) }), description: '', extension: '' },
    })
    expect(call.getSignalingInfo()).toMatchObject({ businessID: 1, inviter: 'bob', data: { businessID: 'av_call', call_type: 2 } })
    const order = message({ type: 'custom', payload: { data: '{"businessID":"order"}', description: '', extension: '' } })
    expect(order.getSignalingInfo()).toBeNull()
    expect(order.getMessageContent()).toMatchObject({ type: 'custom', businessID: 'order' })
    expect(message({ type: 'custom', payload: { data: 'not json', description: 'd', extension: '' } }).getMessageContent())
      .toMatchObject({ businessID: null, description: 'd' })
  })

  it('gives the first image entry as the content of an image', () => {
    const img = message({
      type: 'image',
      payload: { uuid: 'u', imageFormat: 3, imageInfoArray: [
        { type: 0, url: 'o.png', width: 10, height: 20, size: 5 },
        { type: 1, url: 'b.png', width: 10, height: 20, size: 5 },
        { type: 2, url: 't.png', width: 1, height: 2, size: 1 },
      ] },
    })
    expect(img.getMessageContent()).toEqual({ type: 'image', url: 'o.png', thumbUrl: 't.png', width: 10, height: 20, format: 3 })
  })
})

describe('services while signed out', () => {
  it.each([
    ['getConversationList', () => KitConversationService.getConversationList()],
    ['sendTextMessage', () => KitChatService.sendTextMessage({ to: 'bob', conversationType: 'C2C', payload: { text: 'x' } })],
    ['getGroupProfile', () => KitGroupService.getGroupProfile({ groupID: 'g' })],
    ['getFriendList', () => KitFriendService.getFriendList()],
  ])('%s rejects with a code and a message', async (_name, call) => {
    const err = await call().catch((e: unknown) => e)
    expect(err).toMatchObject({ code: expect.any(Number), message: expect.any(String) })
    expect((err as { code: number }).code).not.toBe(0)
  })
})
