import { describe, expect, it } from 'vitest'
import type { LoginInfo } from '@/session'
import { renewedCredentials } from './credentialRenewal'

const record = {
  chatAppID: 1,
  userID: 'u1',
  userSig: 'old',
  realUserId: 'u1',
  realUserSig: 'old',
  identityType: 'real',
  shadowUserId: 'vs_1',
  shadowUserSig: 'old-shadow',
} as LoginInfo

describe('new signatures after a password change', () => {
  it.each<[string, LoginInfo, Record<string, unknown>, Partial<LoginInfo> | null]>([
    ['real identity active', record, { user_sig: 'new', shadow_user_sig: 'new-shadow' },
      { realUserSig: 'new', shadowUserSig: 'new-shadow', userSig: 'new' }],
    ['shadow identity active', { ...record, userID: 'vs_1', identityType: 'shadow' }, { user_sig: 'new', shadow_user_sig: 'new-shadow' },
      { realUserSig: 'new', shadowUserSig: 'new-shadow', userSig: 'new-shadow' }],
    ['no shadow signature in the answer keeps the stored one', record, { user_sig: 'new' },
      { realUserSig: 'new', shadowUserSig: 'old-shadow', userSig: 'new' }],
    ['an answer without signatures changes nothing', record, {}, null],
  ])('%s', (_label, current, answer, expected) => {
    expect(renewedCredentials(current, answer)).toEqual(expected)
  })
})
