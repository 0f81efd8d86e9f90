import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { BOUND_ADDRESS_TEXTS, CODE_COOLDOWN_SECONDS, useCodeSender } from './useCodeSender'

describe('code sender countdown', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  function answering(body: unknown) {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify(body), { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    return fetchMock
  }

  it('keeps the request id, counts 60 s down one per second, and stops with its owner', async () => {
    const fetchMock = answering({ success: true, request_id: 'r-1' })
    const scope = effectScope()
    const sender = scope.run(() => useCodeSender('bind', ref('a@b.cn'), ref(false), BOUND_ADDRESS_TEXTS))!
    expect(await sender.send()).toBe('')
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(JSON.parse(String(init.body))).toEqual({ email: 'a@b.cn', language: 'zh', purpose: 'bind' })
    expect(sender.requestId.value).toBe('r-1')
    expect(sender.label.value).toBe(`${CODE_COOLDOWN_SECONDS}s`)
    vi.advanceTimersByTime(1000)
    expect(sender.remaining.value).toBe(CODE_COOLDOWN_SECONDS - 1)
    vi.advanceTimersByTime((CODE_COOLDOWN_SECONDS - 1) * 1000)
    expect(sender.remaining.value).toBe(0)
    expect(sender.label.value).toBe('发送验证码')
    expect(sender.disabled.value).toBe(false)
    await sender.send()
    expect(sender.disabled.value).toBe(true)
    scope.stop()
    vi.advanceTimersByTime(5000)
    expect(sender.remaining.value).toBe(CODE_COOLDOWN_SECONDS)
  })

  it.each([
    ['', '未找到登录邮箱信息'],
    ['not-an-address', '邮箱信息异常'],
  ])('address %j is refused before any request with %s', async (address, text) => {
    const fetchMock = answering({ success: true, request_id: 'r' })
    const sender = effectScope().run(() => useCodeSender('cancel', ref(address), ref(false), BOUND_ADDRESS_TEXTS))!
    expect(sender.disabled.value).toBe(true)
    expect(await sender.send()).toBe(text)
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it.each([
    ['the service message', { success: false, message: '发送过于频繁，请稍后再试' }, '发送过于频繁，请稍后再试'],
    ['the fallback without one', { success: false }, '发送验证码失败'],
  ])('a refusal shows %s and starts no countdown', async (_label, body, text) => {
    answering(body)
    const sender = effectScope().run(() => useCodeSender('reset', ref('a@b.cn'), ref(false), BOUND_ADDRESS_TEXTS))!
    expect(await sender.send()).toBe(text)
    expect(sender.remaining.value).toBe(0)
    expect(sender.requestId.value).toBe('')
  })
})
