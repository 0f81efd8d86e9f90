import { describe, expect, it } from 'vitest'
import { cardLayout, type CardState } from './cardActions'

const user = (over: Partial<CardState> = {}): CardState => ({
  kind: 'user',
  isFriend: false,
  isBlacklisted: false,
  hasPending: false,
  ...over,
})

describe('contact card actions', () => {
  it.each<[string, CardState, string[], Partial<ReturnType<typeof cardLayout>>]>([
    ['a stranger may be asked', user(), ['sendApplication'], { wordingInput: true, remarkField: true, blacklistSwitch: false }],
    ['a pending request waits', user({ hasPending: true }), ['pending'], { wordingInput: false, remarkField: true }],
    ['a friend is messaged', user({ isFriend: true }), ['deleteFriend', 'sendMessage'], { blacklistSwitch: true, wordingInput: false }],
    ['friendship beats a stale pending mark', user({ isFriend: true, hasPending: true }), ['deleteFriend', 'sendMessage'], {}],
    ['the blacklist beats everything', user({ isFriend: true, isBlacklisted: true, hasPending: true }), [], { blacklistSwitch: true, remarkField: false, wordingInput: false }],
    ['a received application', user({ kind: 'application', applicationType: 'incoming' }), ['refuse', 'agree'], { wordingLine: true, remarkField: false }],
    ['a sent application', user({ kind: 'application', applicationType: 'outgoing' }), [], { wordingLine: true }],
    ['a group the user owns', user({ kind: 'group', role: 'Owner' }), ['dismissGroup', 'enterGroup'], { remarkField: false, blacklistSwitch: false }],
    ['a group the user is in', user({ kind: 'group', role: 'Member' }), ['quitGroup', 'enterGroup'], {}],
  ])('%s', (_name, state, buttons, fields) => {
    const layout = cardLayout(state)
    expect(layout.buttons).toEqual(buttons)
    expect(layout).toMatchObject(fields)
  })
})
