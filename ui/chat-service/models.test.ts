import { describe, expect, it } from 'vitest'
import { MessageModel } from './models'
import type { Message } from './types'

function message(patch: Partial<Message>): MessageModel {
  return new MessageModel({
    ID: 'm1', conversationID: 'C2Cbob', conversationType: 'C2C', type: 'text', flow: 'in', from: 'bob', to: 'amy',
    nick: '', nameCard: '', avatar: '', time: 1, sequence: 1, status: 'success', progress: 1, payload: { text: 'hi' },
    cloudCustomData: '', isRevoked: false, revoker: '', isDeleted: false, hasRiskContent: false, needReadReceipt: false,
    isPeerRead: false, readReceiptInfo: { readCount: 0, unreadCount: 0, isPeerRead: false }, reactionList: [],
    atUserList: [], ...patch,
  })
}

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
