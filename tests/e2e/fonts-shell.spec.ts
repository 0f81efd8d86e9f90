// The desktop program's font lists: the interface's own, less the fonts of other platforms.
import { expect, test } from '@playwright/test'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { launchShell } from './support/shell-driver'
import { repoRoot } from './support/server'

// Fonts that come with macOS or Windows only; a Linux desktop does not have them.
const OTHER_PLATFORMS = ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', 'SFMono-Regular', 'Consolas']

const names = (list: string) => list.split(',').map((name) => name.trim().replace(/^["']|["']$/g, ''))

function declared(property: string): string[] {
  const tokens = readFileSync(path.join(repoRoot, 'ui', 'app', 'styles', 'tokens.css'), 'utf8')
  const match = new RegExp(`${property}:\\s*([^;]+);`).exec(tokens)
  if (!match) throw new Error(`tokens.css declares no ${property}`)
  return names(match[1])
}

test('the desktop program draws with the Linux part of the font lists, in their order', async () => {
  test.setTimeout(60_000)
  const shell = await launchShell()
  try {
    await shell.waitForSelector('.login-form input[name="identifier"]', { timeout: 30_000 })
    const used = await shell.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.login-form')!)
      return { text: style.fontFamily, mono: style.getPropertyValue('--font-family-mono') }
    })
    const expected = (property: string) => declared(property).filter((name) => !OTHER_PLATFORMS.includes(name))
    expect(names(used.text)).toEqual(expected('--font-family'))
    expect(names(used.mono)).toEqual(expected('--font-family-mono'))
  } finally {
    await shell.close()
  }
})
