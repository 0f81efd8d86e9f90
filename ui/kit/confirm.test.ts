import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { confirmDialog } from './confirm'

describe('confirmDialog', () => {
  it.each([
    ['.kit-confirm__ok', true],
    ['.kit-confirm__cancel', false],
    ['.kit-confirm-mask', false],
  ])('clicking %s resolves %s and removes the dialog', async (selector, expected) => {
    const result = confirmDialog({ message: '删除该会话？' })
    await nextTick()
    const buttons = [...document.querySelectorAll('.kit-confirm button')].map((b) => b.textContent?.trim())
    expect(buttons).toEqual(['取消', '确定'])
    ;(document.querySelector(selector) as HTMLElement).click()
    await expect(result).resolves.toBe(expected)
    expect(document.querySelector('.kit-confirm')).toBeNull()
  })
})
