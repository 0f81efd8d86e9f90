import { describe, expect, it } from 'vitest'
import { t } from './index'

describe('t', () => {
  it.each([
    ['Common.cancel', undefined, '取消'],
    ['Missing.key', undefined, 'Missing.key'],
    ['Common.confirm', { x: 1 }, '确定'],
  ])('%s -> %s', (key, params, expected) => {
    expect(t(key, params)).toBe(expected)
  })
})
