import { describe, expect, it } from 'vitest'
import { isOwnMedia, mediaHost } from './mediaTrust'

const SHA = 'a'.repeat(64)
const bases = ['http://127.0.0.1:8800', 'https://chat.example.org/im']

describe('pictures that load without asking', () => {
  it.each([
    [`http://127.0.0.1:8800/chat/media/${SHA}.png`, true],
    [`/chat/media/${SHA}.png`, true],
    [`https://chat.example.org/im/chat/media/${SHA}.jpg`, true],
    // The same host on another port or scheme, or another path, is someone else's.
    [`http://127.0.0.1:8801/chat/media/${SHA}.png`, false],
    [`https://127.0.0.1:8800/chat/media/${SHA}.png`, false],
    [`https://chat.example.org/chat/media/${SHA}.jpg`, false],
    [`http://127.0.0.1:8800/assets/${SHA}.png`, false],
    // Look-alikes: our host as credentials or as a subdomain of another.
    [`http://127.0.0.1:8800@tracker.example/chat/media/${SHA}.png`, false],
    [`http://user@127.0.0.1:8800/chat/media/${SHA}.png`, false],
    [`https://chat.example.org.tracker.example/im/chat/media/${SHA}.png`, false],
    ['https://pictures.example/cat.png', false],
    ['//127.0.0.1:8800/chat/media/x.png', false],
    ['not a url', false],
    ['', false],
  ])('%s → %s', (url, own) => expect(isOwnMedia(url, bases)).toBe(own))

  it('asks for nothing of its own when no address of ours is known', () => {
    expect(isOwnMedia('https://pictures.example/cat.png', [])).toBe(false)
    expect(isOwnMedia(`/chat/media/${SHA}.png`, [])).toBe(true)
  })

  it('names the host a picture would come from', () => {
    expect(mediaHost('https://pictures.example:8443/cat.png')).toBe('pictures.example:8443')
    expect(mediaHost('garbage')).toBe('')
  })
})
