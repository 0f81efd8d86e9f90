import { describe, expect, it } from 'vitest'
import { isRemarkTooLong, remarkBytes } from './remark'

describe('remark length', () => {
  it.each<[string, string, number, boolean]>([
    ['48 Chinese characters', '好'.repeat(48), 96, false],
    ['49 Chinese characters', '好'.repeat(49), 98, true],
    ['96 Latin letters', 'a'.repeat(96), 96, false],
    ['97 Latin letters', 'a'.repeat(97), 97, true],
    ['Latin-1 letters count one each', 'é'.repeat(96), 96, false],
    ['an emoji counts two', `${'a'.repeat(94)}😀`, 96, false],
    ['empty', '', 0, false],
  ])('%s', (_name, remark, bytes, tooLong) => {
    expect(remarkBytes(remark)).toBe(bytes)
    expect(isRemarkTooLong(remark)).toBe(tooLong)
  })
})
