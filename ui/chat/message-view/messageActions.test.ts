import { describe, expect, it } from 'vitest'
import type { Message } from '@/chat-service'
import { menuEntries } from './messageActions'
import { listedMessages, messageShape } from './messageRules'
import { isStreaming, robotData, robotListView, robotText, stopRequestData } from '../shared/robot'

const m = (patch: Partial<Message>): Message =>
  ({
    ID: 'm1', conversationID: 'C2Cbob', conversationType: 'C2C', type: 'text', flow: 'in', from: 'bob', to: 'me',
    time: 1000, status: 'success', payload: { text: 'x' }, cloudCustomData: '', isRevoked: false, isDeleted: false,
    hasRiskContent: false, reactionList: [], atUserList: [],
    ...patch,
  }) as Message
const custom = (data: object, patch: Partial<Message> = {}) =>
  m({ type: 'custom', payload: { data: JSON.stringify(data), description: '', extension: '' }, ...patch })
const robotAnswer = (data: object) => custom({ chatbotPlugin: 2, ...data }, { from: '@RBT#helper' })

describe('message menu entries', () => {
  it.each([
    ['incoming text offers no revoke', m({}), false, ['copy', 'delete', 'forward', 'quote', 'multiSelect']],
    ['own text', m({ flow: 'out' }), false, ['copy', 'revoke', 'delete', 'forward', 'quote', 'multiSelect']],
    ['own text still sending', m({ flow: 'out', status: 'unSend' }), false, ['copy']],
    ['file still sending', m({ type: 'file', flow: 'out', status: 'unSend' }), false, ['open']],
    ['voice', m({ type: 'audio' }), false, ['delete', 'forward', 'quote', 'convert', 'multiSelect']],
    ['call record has no quote', custom({ businessID: 1, actionType: 1 }), false, ['delete', 'forward', 'multiSelect']],
    ['risky message has no menu', m({ hasRiskContent: true }), false, []],
    ['robot conversation: copy, delete, forward only', robotAnswer({ chunks: 'hi', isFinished: 1 }), true, ['copy', 'delete', 'forward']],
  ])('%s', (_name, message, robot, expected) => {
    expect(menuEntries(message, robot)).toEqual(expected)
  })
})

describe('list rules', () => {
  it('leaves out deleted messages, typing indicators and robot stop requests', () => {
    const list = [
      m({ ID: 'a' }),
      m({ ID: 'b', isDeleted: true }),
      custom({ businessID: 'user_typing_status', typingStatus: 1 }, { ID: 'c' }),
      custom({ chatbotPlugin: 2, src: 22, msgKey: 'k' }, { ID: 'd', flow: 'out' }),
      m({ ID: 'e', isRevoked: true }),
    ]
    expect(listedMessages(list).map((x) => x.ID)).toEqual(['a', 'e'])
  })
  it.each([
    [m({ type: 'groupTip', conversationType: 'GROUP' }), 'tip'],
    [custom({ businessID: 'group_create', opUser: 'a', content: '创建群组' }), 'tip'],
    [custom({ businessID: 1, actionType: 1 }, { conversationType: 'GROUP' }), 'tip'],
    [custom({ businessID: 1, actionType: 1 }), 'call'],
    [m({ isRevoked: true }), 'revoked'],
    [m({}), 'bubble'],
  ])('shape %#', (message, shape) => expect(messageShape(message)).toBe(shape))
})

describe('robot rules', () => {
  it.each([
    [{ chunks: ['a', 'b'] }, 'ab'],
    [{ chunks: 'abc' }, 'abc'],
    [{ content: ['x', 'y'] }, 'xy'],
    [{ text: 't' }, 't'],
    [{ chunks: [], content: '', text: '' }, ''],
  ])('answer text %#', (data, expected) => expect(robotText({ chatbotPlugin: 2, ...data })).toBe(expected))

  it('knows a streaming answer and builds its stop request', () => {
    const data = robotData(robotAnswer({ chunks: ['a'], isFinished: 0, sequence: 'id1' }))!
    expect(isStreaming(data)).toBe(true)
    expect(JSON.parse(stopRequestData(data, 42))).toMatchObject({ chatbotPlugin: 2, src: 22, msgKey: expect.stringMatching(/^id1_\d+_42$/) })
  })

  it('waits for an answer only after a fresh own question', () => {
    const now = 2_000_000
    const question = m({ flow: 'out', time: now / 1000 - 10 })
    expect(robotListView([question], now).waitingForAnswer).toBe(true)
    expect(robotListView([m({ flow: 'out', time: now / 1000 - 31 })], now).waitingForAnswer).toBe(false)
    expect(robotListView([question, robotAnswer({ chunks: 'x', isFinished: 0 })], now).waitingForAnswer).toBe(false)
  })
})
