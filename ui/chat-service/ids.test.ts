import { describe, expect, it } from 'vitest'
import { c2cPeerOf, conversationIdOf, conversationTarget, randomId } from './ids'

describe('conversation IDs', () => {
  it.each([
    ['C2Cbob', { to: 'bob', conversationType: 'C2C' }],
    ['GROUPteam', { to: 'team', conversationType: 'GROUP' }],
    // A user whose ID starts like a kind still belongs to the kind in front.
    ['C2CGROUPx', { to: 'GROUPx', conversationType: 'C2C' }],
    ['GROUPC2C', { to: 'C2C', conversationType: 'GROUP' }],
  ])('sends to the target of %s', (id, target) => {
    expect(conversationTarget(id)).toEqual(target)
    expect(conversationIdOf(target.conversationType, target.to)).toBe(id)
  })

  it.each(['SYSTEM', 'bob', ''])('refuses %j as a target with a bad-request code', (id) => {
    expect(() => conversationTarget(id)).toThrow(expect.objectContaining({ code: 2902 }))
  })

  it('takes the peer out of a one-to-one ID and makes distinct message IDs', () => {
    expect(c2cPeerOf('C2Cbob')).toBe('bob')
    expect(randomId()).toMatch(/^[0-9a-f]{32}$/)
    expect(randomId()).not.toBe(randomId())
  })
})
