import { describe, expect, it } from 'vitest'
import { birthdayFromInput, birthdayToInput, changedFields, formatBirthday, maskEmail, menuItems, summaryOf } from './profileRules'

const DEFAULT = 'default.svg'

describe('profile summary', () => {
  it.each([
    ['cache wins over the profile', { avatar: 'c.png', nick: 'Cached' }, { userID: 'u1', nick: 'Own', avatar: 'own.png' },
      { avatar: 'c.png', nick: 'Cached' }],
    ['own profile without a cache', {}, { userID: 'u1', nick: 'Own', avatar: 'own.png' }, { avatar: 'own.png', nick: 'Own' }],
    ['own profile with nothing set', {}, { userID: 'u1', nick: '', avatar: '' }, { avatar: DEFAULT, nick: '-' }],
    ['a shadow profile never stands in', {}, { userID: 'vs_9', nick: 'Shadow', avatar: 'shadow.png' }, { avatar: DEFAULT, nick: '-' }],
    ['a shadow profile under a cache', { avatar: 'c.png', nick: 'Me' }, { userID: 'vs_9', nick: 'Shadow', avatar: 's.png' },
      { avatar: 'c.png', nick: 'Me' }],
    ['no profile loaded yet', {}, null, { avatar: DEFAULT, nick: '-' }],
  ])('%s', (_label, cache, profile, expected) => {
    expect(summaryOf(cache, profile, 'mv_1', DEFAULT)).toEqual({ ...expected, morvalenId: 'mv_1' })
  })

  it('shows a dash for a missing morvalen ID', () => {
    expect(summaryOf({}, null, '', DEFAULT).morvalenId).toBe('—')
  })
})

describe('settings menu items', () => {
  it.each([
    [undefined, true],
    ['', true],
    ['a@b.cn', false],
  ])('e-mail %j: bind item present %s, always last', (email, present) => {
    const items = menuItems(email)
    expect(items.slice(0, 7)).toEqual(['editProfile', 'changePassword', 'searchableByMorvalenId', 'apiRoute', 'allowType', 'about', 'exit'])
    expect(items.at(-1) === 'bindEmail').toBe(present)
  })
})

describe('profile save', () => {
  it('leaves out empty fields, so an emptied signature keeps the stored one', () => {
    expect(
      changedFields({ avatar: 'a.svg', nick: 'Neo', selfSignature: '', gender: undefined, birthday: null }),
    ).toEqual({ avatar: 'a.svg', nick: 'Neo' })
  })
  it('keeps zero-like values that are not empty text', () => {
    expect(changedFields({ nick: '0', birthday: 20000101 })).toEqual({ nick: '0', birthday: 20000101 })
  })
})

describe('e-mail masking', () => {
  it.each([
    ['jo@example.cn', 'j***@example.cn'],
    ['abc@x.io', 'a***@x.io'],
    ['abcde@x.io', 'abc***@x.io'],
    ['@x.io', '@x.io'],
    ['abc@', 'abc@'],
    ['plain', 'plain'],
  ])('%s shows as %s', (email, masked) => {
    expect(maskEmail(email)).toBe(masked)
  })
})

describe('birthday', () => {
  it.each([
    [19900215, '1990/02/15', '1990-02-15'],
    [0, '', ''],
    [123, '', ''],
  ])('%d shows as %j', (value, shown, input) => {
    expect(formatBirthday(value)).toBe(shown)
    expect(birthdayToInput(value)).toBe(input)
  })
  it('reads the date input back as YYYYMMDD, nothing when cleared', () => {
    expect(birthdayFromInput('2001-12-31')).toBe(20011231)
    expect(birthdayFromInput('')).toBeUndefined()
  })
})
