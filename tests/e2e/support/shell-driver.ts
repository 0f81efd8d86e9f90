// Drives the real desktop program (build/shell/morvalen) in end-to-end tests through
// WebKitWebDriver (Debian package webkit2gtk-driver). Needs a display: scripts/test.sh runs the
// tests under Xvfb.
//
//   const shell = await launchShell()
//   await shell.waitFor(() => document.querySelector('#app') !== null)
//   await shell.fill('input[type=password]', 'secret')
//   await shell.click('button.login')
//   const version = await shell.evaluate(() => window.__SHELL_INTERNALS__.invoke('plugin:app|version'))
//   await shell.close()
//
// The program reads its test-only switches from the environment (see
// shell/platform/gtk/test_hooks.hpp): automation is always enabled here, links handed to the
// system opener are recorded (`openedUrls()`), and the save dialog is answered without being
// shown (`saveDialogRequests()`, files land in `saveDir`; `cancelSaves(true)` makes it cancel).
// With `env: { MORVALEN_TEST_SAVE_DIR: '' }` the real dialog is shown instead, and
// `shownDialogs()` lists each one the program has put up.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { buildDir, freePort } from './server'

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'
const DRIVER = process.env.MORVALEN_WEBDRIVER ?? '/usr/bin/WebKitWebDriver'

export interface ShellOptions {
  /** The program to run; `<build dir>/shell/morvalen` when absent. */
  binary?: string
  /** Extra environment for the program. */
  env?: Record<string, string>
  /**
   * Folder for the web view's persistent data (local storage); a fresh one when absent. Removed
   * at close unless `close({ keepData: true })`.
   */
  dataDir?: string
}

export interface SaveDialogRequest {
  title: string
  suggestedName: string
  initialFolder: string
  filterName: string | null
  filterExtension: string | null
}

export interface ShownDialog {
  dialog: 'save'
  title: string
  /** Whether the dialog was up on the screen right after it was shown. */
  visible: boolean
}

export interface WaitOptions {
  timeout?: number
  interval?: number
}

export interface Shell {
  /** Folder where answered save dialogs put their files. */
  readonly saveDir: string
  /** Folder of the web view's persistent data. */
  readonly dataDir: string
  /** The program's temporary folder (update downloads land here). */
  readonly tempDir: string
  /**
   * Runs `fn` in the page (serialised with toString, so it cannot close over test variables:
   * pass them as arguments) and returns its result; a returned promise is awaited. A throw or
   * rejection in the page becomes an Error here whose message is the page's error text.
   */
  evaluate<A extends unknown[], R>(fn: (...args: A) => R | Promise<R>, ...args: A): Promise<Awaited<R>>
  /** Waits until `fn` returns a truthy value in the page; returns that value. */
  waitFor<A extends unknown[], R>(fn: (...args: A) => R | Promise<R>, options?: WaitOptions, ...args: A): Promise<Awaited<R>>
  waitForSelector(selector: string, options?: WaitOptions): Promise<void>
  click(selector: string): Promise<void>
  /** Clears the field and types `text` into it (real key events). */
  fill(selector: string, text: string): Promise<void>
  /** Current address of the web view. */
  url(): Promise<string>
  /** Navigates the web view (for example back to 'morvalen://app/index.html'). */
  goto(url: string): Promise<void>
  /** PNG of the window's page; written to `file` when given. */
  screenshot(file?: string): Promise<Buffer>
  /** URLs the program handed to the system opener, oldest first. */
  openedUrls(): string[]
  /** Save dialogs the program asked for, oldest first. */
  saveDialogRequests(): SaveDialogRequest[]
  /** Real (not answered) dialogs the program has shown, oldest first. */
  shownDialogs(): ShownDialog[]
  /** While on, every save dialog is cancelled. */
  cancelSaves(on: boolean): void
  /**
   * Ends the program and the driver and removes the temporary folders; with `keepData` the
   * data folder survives, so a later `launchShell({ dataDir })` finds the same local storage.
   */
  close(options?: { keepData?: boolean }): Promise<void>
}

async function wd(base: string, method: string, route: string, body?: unknown, timeoutMs?: number): Promise<any> {
  const res = await fetch(base + route, {
    method,
    signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  const json = text ? JSON.parse(text) : {}
  if (!res.ok) {
    const v = json.value ?? {}
    throw new Error(`WebDriver ${method} ${route}: ${v.error ?? res.status} ${v.message ?? text}`)
  }
  return json.value
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

export async function launchShell(options: ShellOptions = {}): Promise<Shell> {
  const binary = options.binary ?? path.join(buildDir, 'shell', 'morvalen')
  if (!existsSync(binary)) throw new Error(`morvalen not built at ${binary}; run make build`)
  if (!existsSync(DRIVER)) throw new Error(`${DRIVER} missing; run make deps (webkit2gtk-driver)`)

  const work = mkdtempSync(path.join(tmpdir(), 'morvalen-shell-'))
  const dataDir = options.dataDir ?? path.join(work, 'data')
  const saveDir = path.join(work, 'saved')
  const tempDir = path.join(work, 'tmp')
  const openerLog = path.join(work, 'opened.txt')
  const dialogLog = path.join(work, 'dialogs.jsonl')
  mkdirSync(saveDir, { recursive: true })
  mkdirSync(tempDir, { recursive: true })

  const port = await freePort()
  const driver: ChildProcess = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      ...process.env,
      XDG_DATA_HOME: dataDir,
      XDG_CACHE_HOME: path.join(work, 'cache'),
      TMPDIR: tempDir,
      MESA_SHADER_CACHE_DISABLE: 'true',
      MORVALEN_TEST_AUTOMATION: '1',
      MORVALEN_TEST_OPENER_LOG: openerLog,
      MORVALEN_TEST_SAVE_DIR: saveDir,
      MORVALEN_TEST_DIALOG_LOG: dialogLog,
      ...options.env,
    },
  })
  let driverLog = ''
  // MORVALEN_SHELL_LOG=1 shows the program's own messages (they pass through the driver).
  driver.stderr?.on('data', (c: Buffer) => {
    driverLog += c.toString()
    if (process.env.MORVALEN_SHELL_LOG) process.stderr.write(c)
  })
  const base = `http://127.0.0.1:${port}`

  const deadline = Date.now() + 10_000
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driverLog}`)
    try {
      const status = await wd(base, 'GET', '/status')
      if (status.ready !== false) break
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${driverLog}`)
    await sleep(50)
  }

  let sessionId: string
  try {
    const created = await wd(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    })
    sessionId = created.sessionId
  } catch (e) {
    driver.kill('SIGTERM')
    throw new Error(`could not start morvalen under WebKitWebDriver: ${(e as Error).message} ${driverLog}`)
  }
  const s = `/session/${sessionId}`
  await wd(base, 'POST', `${s}/timeouts`, { script: 60_000, pageLoad: 60_000, implicit: 0 })

  const evaluate = async (fn: (...a: any[]) => unknown, ...args: unknown[]) => {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn.toString()}).apply(null, args)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (e) => done({ ok: false, error: typeof e === 'string' ? e : String((e && e.message) || e) }));`
    const r = await wd(base, 'POST', `${s}/execute/async`, { script, args })
    if (!r.ok) throw new Error(r.error)
    return r.value
  }

  const waitFor = async (fn: (...a: any[]) => unknown, opts: WaitOptions = {}, ...args: unknown[]) => {
    const until = Date.now() + (opts.timeout ?? 15_000)
    let lastError = ''
    for (;;) {
      try {
        const v = await evaluate(fn, ...args)
        if (v) return v
      } catch (e) {
        lastError = (e as Error).message
      }
      if (Date.now() > until) {
        throw new Error(`waitFor timed out: ${fn.toString()}${lastError ? ` (last error: ${lastError})` : ''}`)
      }
      await sleep(opts.interval ?? 100)
    }
  }

  const find = async (selector: string) => {
    const el = await wd(base, 'POST', `${s}/element`, { using: 'css selector', value: selector })
    return el[ELEMENT_KEY] as string
  }

  const shell: Shell = {
    saveDir,
    dataDir,
    tempDir,
    evaluate: evaluate as Shell['evaluate'],
    waitFor: waitFor as Shell['waitFor'],
    async waitForSelector(selector, opts) {
      await waitFor((sel: string) => document.querySelector(sel) !== null, opts, selector)
    },
    async click(selector) {
      await wd(base, 'POST', `${s}/element/${await find(selector)}/click`, {})
    },
    async fill(selector, text) {
      const id = await find(selector)
      await wd(base, 'POST', `${s}/element/${id}/clear`, {})
      await wd(base, 'POST', `${s}/element/${id}/value`, { text })
    },
    async url() {
      return wd(base, 'GET', `${s}/url`)
    },
    async goto(url) {
      await wd(base, 'POST', `${s}/url`, { url })
      // The driver may answer before the view has left a busy page; wait for the new document
      // (ignoring the fragment, which the interface's router rewrites).
      const target = new URL(url).href.split('#')[0]
      await waitFor(
        (t: string) => location.href.split('#')[0] === t && document.readyState === 'complete',
        { timeout: 30_000 },
        target,
      )
    },
    async screenshot(file) {
      const png = Buffer.from(await wd(base, 'GET', `${s}/screenshot`), 'base64')
      if (file) writeFileSync(file, png)
      return png
    },
    openedUrls() {
      return existsSync(openerLog) ? readFileSync(openerLog, 'utf8').split('\n').filter(Boolean) : []
    },
    saveDialogRequests() {
      const file = path.join(saveDir, 'save-dialog.jsonl')
      if (!existsSync(file)) return []
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    },
    shownDialogs() {
      if (!existsSync(dialogLog)) return []
      return readFileSync(dialogLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    },
    cancelSaves(on) {
      const marker = path.join(saveDir, 'cancel')
      if (on) writeFileSync(marker, '')
      else rmSync(marker, { force: true })
    },
    async close(closeOptions) {
      try {
        await wd(base, 'DELETE', s, undefined, 15_000)
      } catch {
        /* the program may already have ended, or hangs on a modal dialog */
      }
      if (driver.exitCode === null) {
        const exited = new Promise((r) => driver.once('exit', r))
        driver.kill('SIGTERM')
        const killer = setTimeout(() => driver.kill('SIGKILL'), 5_000)
        await exited
        clearTimeout(killer)
      }
      // The web processes may still be flushing caches for a moment after the window closed;
      // a folder that cannot go yet is tried again a little later rather than failing the test.
      const remove = (p: string) => {
        try {
          rmSync(p, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 })
        } catch {
          setTimeout(() => {
            try {
              rmSync(p, { recursive: true, force: true, maxRetries: 5 })
            } catch {
              /* left for the system's temporary-file cleanup */
            }
          }, 3000).unref()
        }
      }
      const removeIfEmpty = (p: string) => {
        if (existsSync(p) && readdirSync(p).length === 0) remove(p)
      }
      for (const entry of readdirSync(work)) {
        if (path.join(work, entry) !== dataDir) remove(path.join(work, entry))
      }
      if (!closeOptions?.keepData) {
        remove(dataDir)
        // A data folder handed over from an earlier launch lives in that launch's folder.
        if (path.basename(path.dirname(dataDir)).startsWith('morvalen-shell-')) removeIfEmpty(path.dirname(dataDir))
      }
      removeIfEmpty(work)
    },
  }

  try {
    await waitFor(() => document.readyState === 'complete' && '__SHELL_INTERNALS__' in window, {
      timeout: 30_000,
    })
  } catch (e) {
    await shell.close()
    throw e
  }
  return shell
}
