import { afterEach, describe, expect, it } from 'vitest'
import { chatServiceUrl, configureChatService, uploadUrl } from './config'

describe('chat service address', () => {
  afterEach(() => configureChatService({ url: '', lineBaseUrl: '' }))

  it.each([
    ['http://127.0.0.1:8800', 'ws://127.0.0.1:8800/chat', 'http://127.0.0.1:8800/chat/media'],
    ['https://chat.example.com/', 'wss://chat.example.com/chat', 'https://chat.example.com/chat/media'],
    ['https://example.com/api/', 'wss://example.com/api/chat', 'https://example.com/api/chat/media'],
  ])('derives the endpoint of line %s when no URL is set', (line, ws, media) => {
    configureChatService({ url: '', lineBaseUrl: line })
    expect(chatServiceUrl()).toBe(ws)
    expect(uploadUrl()).toBe(media)
  })

  it('uses a configured URL as it stands', () => {
    configureChatService({ url: 'wss://other.example.net:9443/chat', lineBaseUrl: 'http://127.0.0.1:8800' })
    expect(chatServiceUrl()).toBe('wss://other.example.net:9443/chat')
    expect(uploadUrl()).toBe('https://other.example.net:9443/chat/media')
  })
})
