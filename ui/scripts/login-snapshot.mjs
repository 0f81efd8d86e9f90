// Puts the login page's markup (in a `.app-snapshot` box, see index.html) into the built start
// document (dist/index.html) in place of the `<!--login-snapshot-->` mark. The page is rendered
// by Vue's server renderer from the same components the application mounts, built with the same
// settings, so its classes and scoped style attributes match the built style sheet. Runs after
// `vite build`.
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

// A script that is already loaded runs before the browser draws its first frame, so the markup
// would only be seen together with the live page. When the markup is shown, the application's
// entry is requested one frame later, or after a short while in a page that draws no frames (a
// background tab); a resuming start, which shows the loading mark, requests it at once. The entry
// is not preloaded: fetching and compiling it took processor time from the first frame, and
// from loopback or the desktop program's memory it arrives within a few milliseconds anyway.
function deferStart(document) {
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(document)
  if (!entry) throw new Error('login-snapshot: no module entry script in dist/index.html')
  const src = JSON.stringify(entry[1])
  const start =
    `<script>\n` +
    `      ;(function () {\n` +
    `        var started = false\n` +
    `        function start() {\n` +
    `          if (started) return\n` +
    `          started = true\n` +
    `          var script = document.createElement('script')\n` +
    `          script.type = 'module'\n` +
    `          script.crossOrigin = ''\n` +
    `          script.src = ${src}\n` +
    `          document.head.appendChild(script)\n` +
    `        }\n` +
    `        if (document.documentElement.classList.contains('app-resuming')) start()\n` +
    `        else {\n` +
    `          requestAnimationFrame(function () { setTimeout(start) })\n` +
    `          setTimeout(start, 200) // a page that is not shown draws no frames\n` +
    `        }\n` +
    `      })()\n` +
    `    </script>`
  return document.replace(entry[0], () => start)
}

// The entry's style sheet goes into the document: the markup cannot be drawn before it, and a
// request of its own would hold up the first frame. Its rules refer to no other file.
function inlineEntryStyles(document) {
  const link = /<link rel="stylesheet" crossorigin href="\.\/(assets\/index-[^"]+\.css)">/.exec(document)
  if (!link) throw new Error('login-snapshot: no entry style sheet in dist/index.html')
  const css = readFileSync(path.join(uiFolder, 'dist', link[1]), 'utf8')
  if (/url\(|<\/style/i.test(css)) throw new Error(`login-snapshot: ${link[1]} cannot be inlined as it stands`)
  return document.replace(link[0], () => `<style>${css.trim()}</style>`)
}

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
  writeFileSync(indexFile, inlineEntryStyles(deferStart(html.replace(MARK, () => `<div class="app-snapshot">${markup}</div>`))))
  console.log(`login-snapshot: ${(markup.length / 1024).toFixed(1)} KB of markup in dist/index.html`)
} finally {
  rmSync(outDir, { recursive: true, force: true })
}
