import { describe, expect, it } from 'vitest'
import { message, robotAnswer } from '@/test-support/chatMessages'
import { isStreaming, robotData, robotListView, robotText, stopRequestData } from './robot'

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
    const question = message({ flow: 'out', time: now / 1000 - 10 })
    expect(robotListView([question], now).waitingForAnswer).toBe(true)
    expect(robotListView([message({ flow: 'out', time: now / 1000 - 31 })], now).waitingForAnswer).toBe(false)
    expect(robotListView([question, robotAnswer({ chunks: 'x', isFinished: 0 })], now).waitingForAnswer).toBe(false)
  })
})
