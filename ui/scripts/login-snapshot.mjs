// Puts the login page's markup (in a `.app-snapshot` box, see index.html) into the built start document (dist/index.html) in place of the
// `<!--login-snapshot-->` mark. The page is rendered by Vue's server renderer from the same
// components the application mounts, built with the same settings, so its classes and scoped
// style attributes match the built style sheet. Runs after `vite build`.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL, fileURLToPath } from 'node:url'
import { build } from 'vite'

const uiFolder = fileURLToPath(new URL('..', import.meta.url))
const MARK = '<!--login-snapshot-->'
const indexFile = path.join(uiFolder, 'dist', 'index.html')

const html = readFileSync(indexFile, 'utf8')
if (!html.includes(MARK)) throw new Error(`login-snapshot: ${indexFile} has no ${MARK} mark`)

const outDir = mkdtempSync(path.join(tmpdir(), 'morvalen-login-snapshot-'))
try {
  await build({
    root: uiFolder,
    logLevel: 'warn',
    // Everything in one file: it runs from a temporary folder, away from node_modules.
    ssr: { noExternal: true },
    // The application's relative base, which a server build would otherwise turn into "/".
    define: { 'import.meta.env.BASE_URL': JSON.stringify('./') },
    build: { ssr: path.join(uiFolder, 'login', 'loginSnapshot.ts'), outDir, emptyOutDir: true, copyPublicDir: false },
  })
  // The page reads the stored line choice, the connection state and the agent while it renders;
  // the snapshot shows what a first visit shows: default line, online, no stored flags.
  const emptyStorage = { getItem: () => null, setItem() {}, removeItem() {} }
  globalThis.localStorage ??= emptyStorage
  globalThis.sessionStorage ??= emptyStorage
  if (typeof globalThis.navigator === 'undefined') {
    Object.defineProperty(globalThis, 'navigator', { value: { onLine: true, userAgent: '' }, configurable: true })
  }
  const { renderLoginSnapshot } = await import(pathToFileURL(path.join(outDir, 'loginSnapshot.js')).href)
  const markup = await renderLoginSnapshot()
  if (!markup.includes('login-form')) throw new Error('login-snapshot: the rendered page has no login form')
  writeFileSync(indexFile, html.replace(MARK, `<div class="app-snapshot">${markup}</div>`))
  console.log(`login-snapshot: ${(markup.length / 1024).toFixed(1)} KB of markup in dist/index.html`)
} finally {
  rmSync(outDir, { recursive: true, force: true })
}
