// Runs the start document's own inline script, the page-wide rules that hold before the interface.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'

const html = readFileSync(path.resolve(import.meta.dirname, '../index.html'), 'utf8')
const inlineScript = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? ''

function setWidth(width: number) {
  Object.defineProperty(document.documentElement, 'clientWidth', { configurable: true, value: width })
  window.dispatchEvent(new Event('resize'))
}

beforeAll(() => {
  expect(inlineScript).not.toBe('')
  new Function(inlineScript)()
})

describe('start document', () => {
  it.each([
    [1000, '12px'],
    [1200, '12px'],
    [1440, '12px'],
    [1920, '16px'],
    [2560, '21px'],
    [3840, '32px'],
  ])('a window %i px wide gets a root font size of %s', (width, size) => {
    setWidth(width)
    expect(document.documentElement.style.fontSize).toBe(size)
  })

  it('sets --vh to a hundredth of the window height', () => {
    window.dispatchEvent(new Event('resize'))
    expect(document.documentElement.style.getPropertyValue('--vh')).toBe(`${window.innerHeight / 100}px`)
  })

  it.each([
    ['plain text', '<p id="t">hello</p>', true],
    ['a conversation item', '<div class="kit-conversation-item"><span id="t">Alice</span></div>', false],
    ['inside data-contextmenu', '<div data-contextmenu><b><i id="t">x</i></b></div>', false],
    ['a context menu', '<ul class="context-menu"><li id="t">copy</li></ul>', false],
    ['an element with its own menu', '<div class="has-context-menu" id="t"></div>', false],
  ])('right click on %s suppresses the browser menu: %s', (_label, markup, suppressed) => {
    document.body.innerHTML = markup
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.getElementById('t')!.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(suppressed)
  })

  it('shows the loading indicator until the application mounts', () => {
    expect(html).toMatch(/<div id="app">\s*<!--login-snapshot-->\s*<div class="app-boot">/)
    expect(html).toContain('正在加载...')
  })
})

describe('start document: the login form from the build or the loading mark', () => {
  const decision = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!).find((s) => s.includes('app-resuming'))
  const session = JSON.stringify({ chatAppID: 17416656, userID: 'u1', userSig: 'sig' })

  it.each<[string, Record<string, string>, boolean]>([
    ['a first visit', {}, false],
    ['a record that cannot sign in', { morvalen_login_info: JSON.stringify({ chatAppID: 1, userID: 'u1' }) }, false],
    ['the default line chosen', { mv_api_route_id: 'main' }, false],
    ['a stored session', { morvalen_login_info: session }, true],
    ['another line chosen', { mv_api_route_id: 'cn' }, true],
    ['an unreadable record', { morvalen_login_info: '{' }, true],
  ])('%s: loading mark instead of the form = %s', (_label, stored, resuming) => {
    expect(decision).toBeDefined()
    localStorage.clear()
    document.documentElement.classList.remove('app-resuming')
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    new Function(decision!)()
    expect(document.documentElement.classList.contains('app-resuming')).toBe(resuming)
  })

  it('keeps presses on the markup from sending its form, and notes them for the live page', () => {
    document.body.innerHTML =
      '<div class="app-snapshot"><form><button type="button">a</button><button type="submit">登录</button></form></div>'
    new Function(decision!)()
    const submit = document.querySelector<HTMLButtonElement>('button[type="submit"]')!
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    submit.dispatchEvent(click)
    const form = document.querySelector('form')!
    const sent = new Event('submit', { bubbles: true, cancelable: true })
    form.dispatchEvent(sent)
    expect(click.defaultPrevented).toBe(true)
    expect(sent.defaultPrevented).toBe(true)
    expect((window as unknown as { __snapshotActions: unknown[] }).__snapshotActions).toEqual([
      { button: 1, text: '登录' },
      { submit: true },
    ])
  })
})
