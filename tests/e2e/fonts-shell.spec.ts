// The desktop program's font lists: the interface's own, less the fonts of other platforms and
// less the named fonts the system does not have. "system-ui" counts as one of those: the engine
// uses it only where the font configuration binds a font to it strongly, which Debian's does not.
import { expect, test } from '@playwright/test'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { launchShell } from './support/shell-driver'
import { repoRoot } from './support/server'

// Fonts that come with macOS or Windows only; a Linux desktop does not have them.
const OTHER_PLATFORMS = ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', 'SFMono-Regular', 'Consolas']
const GENERIC = ['sans-serif', 'serif', 'monospace']

const names = (list: string) => list.split(',').map((name) => name.trim().replace(/^["']|["']$/g, ''))

function declared(property: string): string[] {
  const tokens = readFileSync(path.join(repoRoot, 'ui', 'app', 'styles', 'tokens.css'), 'utf8')
  const match = new RegExp(`${property}:\\s*([^;]+);`).exec(tokens)
  if (!match) throw new Error(`tokens.css declares no ${property}`)
  return names(match[1])
}

// Every family name fontconfig lists under the configuration `configFile` (the system's when
// absent), in all the languages a font gives its name in.
function installedFamilies(configFile?: string): Set<string> {
  const out = execFileSync('fc-list', [':', 'family'], {
    encoding: 'utf8',
    env: configFile ? { ...process.env, FONTCONFIG_FILE: configFile } : process.env,
  })
  return new Set(out.split('\n').flatMap((line) => line.split(',')).map((name) => name.trim()).filter(Boolean))
}

// A configuration that serves three of the listed names with fonts every test machine has, bound
// as strongly as a distribution binds a font to its other name: the web engine draws with them,
// so they must stay in the lists.
const ALIASES = { 'Source Han Sans SC': 'WenQuanYi Micro Hei', 'system-ui': 'DejaVu Sans', 'Liberation Mono': 'DejaVu Sans Mono' }
function aliasConfig(dir: string): string {
  const rules = Object.entries(ALIASES)
    .map(
      ([name, font]) =>
        `<match><test name="family"><string>${name}</string></test>` +
        `<edit name="family" mode="assign" binding="strong"><string>${font}</string></edit></match>`,
    )
    .join('')
  const file = path.join(dir, 'fonts.conf')
  writeFileSync(file, `<?xml version="1.0"?><fontconfig><include>/etc/fonts/fonts.conf</include>${rules}</fontconfig>`)
  return file
}

const cases = [
  { name: 'the fonts of this system', aliased: false },
  { name: 'three listed names served by other fonts', aliased: true },
]

for (const c of cases) {
  test(`the desktop program draws with the Linux fonts it has, in the lists' order: ${c.name}`, async () => {
    test.setTimeout(60_000)
    const dir = mkdtempSync(path.join(tmpdir(), 'morvalen-fonts-'))
    const configFile = c.aliased ? aliasConfig(dir) : undefined
    const installed = installedFamilies(configFile)
    for (const font of Object.values(ALIASES)) {
      if (!installed.has(font)) throw new Error(`${font} is not installed; run make deps`)
    }
    const available = (name: string) =>
      GENERIC.includes(name) || installed.has(name) || (c.aliased && name in ALIASES)
    const shell = await launchShell({ env: configFile ? { FONTCONFIG_FILE: configFile } : {} })
    try {
      await shell.waitForSelector('.login-form input[name="identifier"]', { timeout: 30_000 })
      const used = await shell.evaluate(() => {
        const style = getComputedStyle(document.querySelector('.login-form')!)
        return { text: style.fontFamily, mono: style.getPropertyValue('--font-family-mono') }
      })
      const expected = (property: string) =>
        declared(property).filter((name) => !OTHER_PLATFORMS.includes(name) && available(name))
      expect(names(used.text)).toEqual(expected('--font-family'))
      expect(names(used.mono)).toEqual(expected('--font-family-mono'))
      if (c.aliased) {
        expect(names(used.text)).toContain('Source Han Sans SC')
        expect(names(used.text)).toContain('system-ui')
        expect(names(used.mono)).toContain('Liberation Mono')
      }
    } finally {
      await shell.close()
      rmSync(dir, { recursive: true, force: true })
    }
  })
}
