import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  API_ENDPOINTS,
  apiUrl,
  describeProbeForLogin,
  describeProbeForSettings,
  envelopeField,
  getApiRoute,
  getApiRouteBlockMessage,
  getStoredApiRouteId,
  mainApiUrl,
  memberApi,
  probeApiRoute,
  send,
  setStoredApiRouteId,
} from './index'

const MAIN = 'http://127.0.0.1:8800'
const CN = 'http://127.0.0.1:8801'

interface Call {
  url: string
  init: RequestInit
}

function stubFetch(status: number, body: string | object) {
  const calls: Call[] = []
  const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
    calls.push({ url, init })
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })
  })
  vi.stubGlobal('fetch', fetchMock)
  return calls
}

function storeToken(token: string) {
  localStorage.setItem('morvalen_login_info', JSON.stringify({ chatAppID: 1, userID: 'u', userSig: 's', token }))
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  delete (window as unknown as Record<string, unknown>).__SHELL_INTERNALS__
})

describe('service lines', () => {
  it.each<[string | null, string]>([
    [null, 'main'],
    ['main', 'main'],
    ['cn', 'cn'],
    ['old-line', 'main'],
    ['CN', 'main'],
  ])('stored id %j is read as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('mv_api_route_id', stored)
    expect(getStoredApiRouteId()).toBe(expected)
  })

  it('stores only ids of the table, and every URL follows the stored choice', () => {
    setStoredApiRouteId('nowhere')
    expect(localStorage.getItem('mv_api_route_id')).toBe('main')
    expect(apiUrl('/x')).toBe(`${MAIN}/x`)
    setStoredApiRouteId('cn')
    expect(localStorage.getItem('mv_api_route_id')).toBe('cn')
    expect(apiUrl(API_ENDPOINTS.REGISTER)).toBe(`${CN}/v1/member/register`)
    expect(mainApiUrl('/x')).toBe(`${MAIN}/x`)
    expect(getApiRoute('unknown').id).toBe('main')
    expect(getApiRoute('cn')).toMatchObject({ name: '国内线路', allowInHttpsWeb: false })
  })

  it.each<[string, 'http:' | 'https:', boolean, string | null, string | null]>([
    ['HTTPS web page', 'https:', false, null, '浏览器请用主线路；国内加速请使用桌面端或 App'],
    ['plain HTTP web page', 'http:', false, null, null],
    ['desktop shell over HTTPS', 'https:', true, null, null],
  ])('%s: main is allowed, cn blocked=%s', (_label, protocol, inShell, mainMessage, cnMessage) => {
    vi.stubGlobal('location', { protocol })
    if (inShell) (window as unknown as Record<string, unknown>).__SHELL_INTERNALS__ = {}
    expect(getApiRouteBlockMessage('main')).toBe(mainMessage)
    expect(getApiRouteBlockMessage('cn')).toBe(cnMessage)
  })
})

describe('send', () => {
  it('sends JSON with the session token as signature, and no signature without a session', async () => {
    const calls = stubFetch(200, { success: true, value: 7 })
    await expect(send('/a', { a: 1 })).resolves.toEqual({ success: true, value: 7 })
    storeToken('tok-1')
    await send('/b', { b: 2 })
    await send('/c', {}, { signed: false })
    await send('/d', {}, { line: 'main' })
    const [first, second, unsigned, main] = calls
    expect(first.url).toBe(`${MAIN}/a`)
    expect(first.init.method).toBe('POST')
    expect(first.init.body).toBe('{"a":1}')
    expect(first.init.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(second.init.headers).toEqual({ 'Content-Type': 'application/json', signature: 'tok-1' })
    expect(unsigned.init.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(main.init.headers).toEqual({ 'Content-Type': 'application/json', signature: 'tok-1' })
  })

  it('goes to the chosen line, or to the main line when asked', async () => {
    const calls = stubFetch(200, { success: true })
    setStoredApiRouteId('cn')
    await send('/x')
    await send('/x', {}, { line: 'main' })
    expect(calls.map((c) => c.url)).toEqual([`${CN}/x`, `${MAIN}/x`])
  })

  it.each<[string, number, string | object, string]>([
    ['success false with message', 200, { success: false, message: '账号已存在' }, '账号已存在'],
    ['success false without message', 200, { success: false }, `请求失败: ${CN}/v1/member/register`],
    ['success false with empty message', 200, { success: false, message: '' }, `请求失败: ${CN}/v1/member/register`],
    ['success as a string', 200, { success: 'true' }, `请求失败: ${CN}/v1/member/register`],
    ['HTTP 500 claiming success', 500, { success: true }, `请求失败: ${CN}/v1/member/register`],
    ['HTTP 403 with message', 403, { success: false, message: '无权操作' }, '无权操作'],
  ])('fails on %s', async (_label, status, body, message) => {
    stubFetch(status, body)
    setStoredApiRouteId('cn')
    await expect(send(API_ENDPOINTS.REGISTER, {})).rejects.toThrow(message)
  })

  it('fails with the parser error on a body that is not JSON', async () => {
    stubFetch(200, '<html>gateway</html>')
    await expect(send('/x', {})).rejects.toThrow(SyntaxError)
  })

  it('reads a field from the top level first, then from data', () => {
    expect(envelopeField({ group_no: '1', data: { group_no: '2' } }, 'group_no')).toBe('1')
    expect(envelopeField({ data: { group_no: '2' } }, 'group_no')).toBe('2')
    expect(envelopeField({ success: true }, 'group_no')).toBeUndefined()
  })
})

describe('memberApi', () => {
  it('sends friend requests to the main line and everything else to the chosen one', async () => {
    const calls = stubFetch(200, { success: true })
    setStoredApiRouteId('cn')
    await memberApi.requestFriendViaBackend({ user_id: 'u', target_morvalen_id: 'm', wording: 'hi' })
    await memberApi.requestFriendFromGroup({ user_id: 'u', group_id: 'g', target_user_id: 't', wording: '' })
    await memberApi.searchUserByMorvalenId({ user_id: 'u', morvalen_id: 'm' })
    await memberApi.updateGroupNo({ user_id: 'u', group_id: 'g', new_group_no: '7' })
    expect(calls.map((c) => c.url)).toEqual([
      `${MAIN}/v1/member/friend.request`,
      `${MAIN}/v1/member/friend.request.from_group`,
      `${CN}/v1/member/friend.search`,
      `${CN}/v1/member/group.no.update`,
    ])
  })

  it('puts fixed fields first so the caller can override them', async () => {
    const calls = stubFetch(200, { success: true })
    await memberApi.joinGroupViaBackend({ group_id: 'g' })
    await memberApi.inviteGroupMembersViaBackend({ group_id: 'g', silence: 0 })
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ silence: 1, group_id: 'g' })
    expect(JSON.parse(calls[1].init.body as string)).toEqual({ silence: 0, group_id: 'g' })
  })

  it('shapes list results and leaves out an empty group list', async () => {
    let calls = stubFetch(200, { success: true, groups: [{ group_id: 'g1' }] })
    await expect(memberApi.fetchPrivateGroupsCreatedList('u', [])).resolves.toEqual([{ group_id: 'g1' }])
    await memberApi.fetchPrivateGroupsCreatedList('u', ['g1'])
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ user_id: 'u' })
    expect(JSON.parse(calls[1].init.body as string)).toEqual({ user_id: 'u', group_ids: ['g1'] })
    calls = stubFetch(200, { success: true })
    await expect(memberApi.fetchIncomingFriendRequests('u')).resolves.toEqual([])
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ user_id: 'u' })
  })

  it('syncs the shadow profile without a request', async () => {
    const calls = stubFetch(500, {})
    await expect(memberApi.syncImProfileToShadow({ user_id: 'u', nickname: 'n', face_url: '' })).resolves.toEqual({
      success: true,
    })
    expect(calls).toHaveLength(0)
  })
})

describe('line probe', () => {
  it.each<[string, number, string, string, string]>([
    ['healthy body', 200, '{"ok":true,"route":"main"}', '主线路 已接通（正常）', '已切换到主线路（main）'],
    ['ok only', 200, '{"ok":true}', '主线路 已接通（正常）', '已切换到主线路（ok）'],
    ['empty body', 200, '', '主线路 已接通（已响应）', '已切换到主线路（alive）'],
    ['not JSON', 200, 'pong', '主线路 已接通（已响应）', '已切换到主线路（alive）'],
    ['server error', 503, '{"ok":false}', '主线路 不可用 (503)', '主线路 不可用 (503)'],
  ])('%s', async (_label, status, body, loginText, settingsText) => {
    const calls = stubFetch(status, body)
    const result = await probeApiRoute('main')
    expect(calls[0].url).toBe(`${MAIN}/health`)
    expect(calls[0].init.cache).toBe('no-store')
    expect(describeProbeForLogin(result).text).toBe(loginText)
    expect(describeProbeForSettings(result).text).toBe(settingsText)
    expect(describeProbeForLogin(result).type).toBe(status === 200 ? 'success' : 'error')
  })

  it('gives up after 5000 ms without an answer, and keeps the chosen line', async () => {
    vi.useFakeTimers()
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => {
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
          }),
      ),
    )
    setStoredApiRouteId('cn')
    const pending = probeApiRoute('cn')
    await vi.advanceTimersByTimeAsync(4999)
    let settled = false
    void pending.then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    const result = await pending
    expect(describeProbeForLogin(result)).toEqual({ type: 'error', text: '线路探测失败，请检查网络后重试' })
    expect(getStoredApiRouteId()).toBe('cn')
  })
})

describe('unreachable line', () => {
  it('is worded for the user and carries no status', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    const failure = send(API_ENDPOINTS.REGISTER, {})
    await expect(failure).rejects.toThrow('无法连接服务器，请检查网络或切换线路后重试')
    await expect(failure).rejects.toMatchObject({ status: 0, envelope: null })
  })
})
