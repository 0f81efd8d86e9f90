// The desktop program's script bridge, driven end to end in the real shell under Xvfb.
import { test, expect } from '@playwright/test'
import { createServer, type Server, type ServerResponse } from 'node:http'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { launchShell, type Shell } from './support/shell-driver'
import { freePort } from './support/server'

declare global {
  interface Window {
    __SHELL_INTERNALS__: {
      invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
      listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void): Promise<() => Promise<void>>
    }
  }
}

const PIECE_BYTES = 256 * 1024
const PIECES = 4

/**
 * What a page of another origin tries, as an attacker would, once it is loaded at the top of the
 * window or inside a frame of the application's page: every way towards the shell, each with a
 * command whose effect would show (the system opener). It reports what it found to its parent
 * frame and keeps it in `window.__attack`.
 */
const ATTACKER_PAGE = `<!doctype html><title>attacker</title><script>
(async () => {
  const url = 'https://attacker.example/' + (window === top ? 'top' : 'frame')
  const call = () => new CustomEvent('morvalen-bridge-call', {
    detail: JSON.stringify({ id: 1, cmd: 'shell_open', args: { url } }), cancelable: true })
  const report = { hasBridge: '__SHELL_INTERNALS__' in window }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvalen
  report.hasChannel = !!channel
  if (channel) {
    // Everything the shell's relay adds, claiming to be the application's main frame.
    const message = { token: '', frame: { origin: 'morvalen://app', main: true }, cmd: 'shell_open', args: { url } }
    report.channelAnswer = await channel.postMessage(JSON.stringify(message)).catch((e) => 'rejected: ' + e)
  }
  if (report.hasBridge) {
    report.bridgeAnswer = await window.__SHELL_INTERNALS__.invoke('shell_open', { url }).then(() => 'opened', String)
  }
  try {
    report.parentBridge = '__SHELL_INTERNALS__' in parent ? 'reachable' : 'absent'
  } catch (e) {
    report.parentBridge = 'blocked'
  }
  report.relayTookCall = !document.dispatchEvent(call())
  try {
    report.parentRelayTookCall = !parent.document.dispatchEvent(call())
  } catch (e) {
    report.parentRelayTookCall = 'blocked'
  }
  window.__attack = report
  if (window !== top) parent.postMessage({ attack: report }, '*')
})()
</script>`

interface Fixture {
  base: string
  server: Server
  /** Sends the next piece of the installer download (waiting for the request if need be). */
  sendInstallerPiece(): Promise<void>
}

// A loopback HTTP server for the commands to fetch from and for pages of a foreign origin.
async function startFixtureServer(): Promise<Fixture> {
  const port = await freePort()
  let installer: { res: ServerResponse; sent: number } | null = null
  let installerRequested: () => void = () => {}
  const installerArrived = new Promise<void>((r) => (installerRequested = r))
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x')
    if (url.pathname === '/installer.bin') {
      // The body goes out one piece at a time as the test asks for it.
      res.writeHead(200, { 'Content-Length': String(PIECE_BYTES * PIECES), 'Content-Type': 'application/octet-stream' })
      res.flushHeaders()
      installer = { res, sent: 0 }
      installerRequested()
    } else if (url.pathname === '/chat-file.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain' })
      res.end('hello from the chat')
    } else if (url.pathname === '/cors') {
      // What the chat server does: allow exactly the program's origin.
      const allowed = req.headers.origin === 'morvalen://app'
      res.writeHead(200, allowed ? { 'Access-Control-Allow-Origin': 'morvalen://app' } : {})
      res.end(`origin ${req.headers.origin}`)
    } else if (url.pathname === '/attacker') {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end(ATTACKER_PAGE)
    } else {
      res.writeHead(404)
      res.end('missing')
    }
  })
  await new Promise<void>((r) => server.listen(port, '127.0.0.1', r))
  const sendInstallerPiece = async () => {
    await installerArrived
    const download = installer!
    download.sent++
    download.res.write(Buffer.alloc(PIECE_BYTES, download.sent))
    if (download.sent === PIECES) download.res.end()
  }
  return { base: `http://127.0.0.1:${port}`, server, sendInstallerPiece }
}

test.describe('desktop shell bridge', () => {
  let shell: Shell
  let fixture: Fixture

  test.beforeAll(async () => {
    fixture = await startFixtureServer()
    shell = await launchShell()
  })

  test.afterAll(async () => {
    await shell?.close()
    fixture?.server.close()
  })

  test('answers operations and commands, refuses what is not granted', async () => {
    expect(await shell.evaluate(() => window.__SHELL_INTERNALS__.invoke('plugin:app|version'))).toBe('3.0.2')

    const refusal = (cmd: string, args?: Record<string, unknown>) =>
      shell.evaluate(
        (c: string, a?: Record<string, unknown>) =>
          window.__SHELL_INTERNALS__.invoke(c, a).then(
            () => 'resolved',
            (e: unknown) => ({ type: typeof e, text: String(e) }),
          ),
        cmd,
        args,
      )
    expect(await refusal('no_such_command')).toEqual({ type: 'string', text: 'command no_such_command not found' })
    expect(await refusal('plugin:dialog|message', { message: 'x' })).toMatchObject({ type: 'string' })
    expect(await refusal('plugin:window|set_title', { title: 'x' })).toMatchObject({ type: 'string' })
    expect(await refusal('shell_open', { url: 'file:///etc/passwd' })).toMatchObject({
      text: expect.stringMatching(/^Failed to open URL: /),
    })

    // alert shows nothing and raises nothing; confirm rejects.
    expect(await shell.evaluate(() => { window.alert('hi'); return 'ok' })).toBe('ok')
    expect(await shell.evaluate(() => window.confirm('sure?') as unknown as Promise<unknown>).catch((e: Error) => e.message))
      .toMatch(/plugin:dialog\|confirm not allowed/)
  })

  test('delivers progress events in order while an installer downloads', async () => {
    await shell.evaluate(async (url: string) => {
      const download = { seen: [] as number[], file: null as unknown, failure: null as unknown, done: false }
      ;(window as any).__download = download
      const unlisten = await window.__SHELL_INTERNALS__.listen('update-download-progress', (e) => download.seen.push(e.payload as number))
      window.__SHELL_INTERNALS__.invoke('download_update_file', { url }).then(
        async (file) => ((download.file = file), await unlisten(), (download.done = true)),
        (e) => ((download.failure = e), (download.done = true)),
      )
    }, `${fixture.base}/installer.bin`)
    const seen = () => shell.evaluate(() => (window as any).__download.seen as number[])
    // The shell writes and reports a piece of this size at once, so each one the server lets go
    // must bring a new event; the next piece goes only when it has come, and never more than
    // has been sent is reported.
    for (let piece = 1; piece < PIECES; piece++) {
      const before = (await seen()).length
      await fixture.sendInstallerPiece()
      await shell.waitFor((n: number) => (window as any).__download.seen.length > n, {}, before)
      expect((await seen()).at(-1)).toBeLessThanOrEqual((100 * piece) / PIECES)
    }
    await fixture.sendInstallerPiece()
    await shell.waitFor(() => (window as any).__download.done)
    const result = await shell.evaluate(() => (window as any).__download)
    expect(result.failure).toBeNull()
    expect(result.seen.length).toBeGreaterThanOrEqual(PIECES)
    expect(result.seen.at(-1)).toBe(100)
    for (let i = 1; i < result.seen.length; i++) expect(result.seen[i]).toBeGreaterThan(result.seen[i - 1])
    expect(result.file).toBe(path.join(shell.tempDir, 'installer.bin'))
    const file = readFileSync(result.file as string)
    expect(file.length).toBe(PIECE_BYTES * PIECES)
    expect([1, 2, 3, 4].map((n) => file[(n - 1) * PIECE_BYTES])).toEqual([1, 2, 3, 4])
  })

  test('saves a chat file where the dialog says, and a cancelled dialog saves nothing', async () => {
    const saved = await shell.evaluate(
      (url: string) => window.__SHELL_INTERNALS__.invoke('save_chat_file_download', { url, fileName: '聊天 记录(1).txt' }),
      `${fixture.base}/chat-file.txt`,
    )
    expect(saved).toBe(path.join(shell.saveDir, '聊天 记录(1).txt'))
    expect(readFileSync(saved as string, 'utf8')).toBe('hello from the chat')
    expect(shell.saveDialogRequests().at(-1)).toMatchObject({
      title: '保存文件',
      suggestedName: '聊天 记录(1).txt',
      filterName: '文件',
      filterExtension: 'txt',
    })

    shell.cancelSaves(true)
    const cancelled = await shell.evaluate(
      (url: string) => window.__SHELL_INTERNALS__.invoke('save_chat_file_download', { url, fileName: 'again.txt' }),
      `${fixture.base}/chat-file.txt`,
    )
    shell.cancelSaves(false)
    expect(cancelled).toBeNull()
    expect(existsSync(path.join(shell.saveDir, 'again.txt'))).toBe(false)
  })

  test('new-window links go to the system opener; other schemes never do', async () => {
    const start = await shell.url()
    await shell.evaluate(() => {
      const add = (id: string, href: string, blank: boolean) => {
        const a = document.createElement('a')
        a.id = id
        a.href = href
        a.textContent = id
        if (blank) a.target = '_blank'
        a.style.display = 'block'
        document.body.prepend(a)
      }
      add('web', 'https://example.com/page?x=1', true)
      add('script', 'javascript:void(document.title="ran")', true)
      add('local', 'file:///etc/hostname', true)
      add('marker', 'https://example.com/after-the-others', true)
    })
    await shell.click('#web')
    await shell.click('#script')
    await shell.click('#local')
    // A link clicked after the others: once it has been handed off, so has any wrong one.
    await shell.click('#marker')
    await expect.poll(() => shell.openedUrls()).toContain('https://example.com/after-the-others')
    expect(shell.openedUrls()).toEqual(['https://example.com/page?x=1', 'https://example.com/after-the-others'])
    expect(await shell.url()).toBe(start)
  })

  const attacks = [
    {
      where: 'a frame of another origin inside the application page',
      parentBridge: 'blocked',
      parentRelayTookCall: 'blocked',
      run: (s: Shell, base: string) =>
        s.evaluate(
          (src: string) =>
            new Promise((resolve) => {
              const frame = document.createElement('iframe')
              window.addEventListener('message', function onMessage(e) {
                if (!e.data || !e.data.attack) return
                window.removeEventListener('message', onMessage)
                frame.remove()
                resolve(e.data.attack)
              })
              frame.src = src
              document.body.append(frame)
            }),
          `${base}/attacker`,
        ),
    },
    {
      where: 'a page of another origin at the top of the window',
      parentBridge: 'absent',
      parentRelayTookCall: false,
      run: async (s: Shell, base: string) => {
        await s.goto(`${base}/attacker`)
        const report = await s.waitFor(() => (window as any).__attack)
        await s.goto('morvalen://app/index.html')
        await s.waitFor(() => '__SHELL_INTERNALS__' in window)
        return report
      },
    },
  ]
  for (const attack of attacks) {
    test(`${attack.where} reaches no way to the shell`, async () => {
      const report = await attack.run(shell, fixture.base)
      expect(report).toEqual({
        hasBridge: false,
        hasChannel: false,
        parentBridge: attack.parentBridge,
        relayTookCall: false,
        parentRelayTookCall: attack.parentRelayTookCall,
      })
      // The application's page still opens links; once its own is handed off, nothing the
      // attacker asked for has been.
      const rightful = `https://example.com/rightful/${attacks.indexOf(attack)}`
      await shell.evaluate((url: string) => window.__SHELL_INTERNALS__.invoke('shell_open', { url }), rightful)
      await expect.poll(() => shell.openedUrls()).toContain(rightful)
      expect(shell.openedUrls().filter((url) => url.includes('attacker.example'))).toEqual([])
    })
  }
})

test.describe('desktop shell pages', () => {
  test('have the origin morvalen://app, reach loopback services and keep local storage across starts', async () => {
    const fixture = await startFixtureServer()
    const first = await launchShell()
    try {
      const page = await first.evaluate(async (base: string) => {
        localStorage.setItem('morvalen_probe', 'kept')
        const res = await fetch(`${base}/cors`)
        return { origin: location.origin, secure: window.isSecureContext, body: await res.text() }
      }, fixture.base)
      expect(page).toEqual({ origin: 'morvalen://app', secure: true, body: 'origin morvalen://app' })
    } finally {
      await first.close({ keepData: true })
    }
    const second = await launchShell({ dataDir: first.dataDir })
    try {
      expect(await second.evaluate(() => localStorage.getItem('morvalen_probe'))).toBe('kept')
    } finally {
      await second.close()
      fixture.server.close()
    }
  })
})

test.describe('desktop shell save dialog', () => {
  test('the real dialog is shown and leaves the window responsive while it is open', async () => {
    // Closing a program whose modal dialog is still open takes the driver a while.
    test.setTimeout(120_000)
    const fixture = await startFixtureServer()
    // No stand-in: the program shows its own save dialog.
    const shell = await launchShell({ env: { MORVALEN_TEST_SAVE_DIR: '' } })
    try {
      await shell.evaluate((url: string) => {
        ;(window as any).__pendingSave = window.__SHELL_INTERNALS__.invoke('save_chat_file_download', {
          url,
          fileName: 'report.txt',
        })
      }, `${fixture.base}/chat-file.txt`)
      await expect.poll(() => shell.shownDialogs(), { timeout: 15_000 }).toEqual([
        { dialog: 'save', title: '保存文件', visible: true },
      ])
      // The dialog is up and waiting for the user; the page and the bridge keep working.
      expect(await shell.evaluate(() => window.__SHELL_INTERNALS__.invoke('plugin:app|version'))).toBe('3.0.2')
      expect(await shell.evaluate(() => document.readyState)).toBe('complete')
    } finally {
      await shell.close()
      fixture.server.close()
    }
  })
})
