// The desktop program's script bridge, driven end to end in the real shell under Xvfb.
import { test, expect } from '@playwright/test'
import { createServer, type Server } from 'node:http'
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

// A loopback HTTP server for the commands to fetch from and for a page of a foreign origin.
async function startFixtureServer(): Promise<{ base: string; server: Server }> {
  const port = await freePort()
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x')
    if (url.pathname === '/installer.bin') {
      // Eight pieces with pauses longer than the shell gathers pieces for, so each is one event.
      const chunk = Buffer.alloc(64 * 1024, 7)
      res.writeHead(200, { 'Content-Length': String(chunk.length * 8), 'Content-Type': 'application/octet-stream' })
      let sent = 0
      const next = () => {
        if (sent === 8) return res.end()
        sent++
        res.write(chunk)
        setTimeout(next, 150)
      }
      next()
    } else if (url.pathname === '/chat-file.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain' })
      res.end('hello from the chat')
    } else if (url.pathname === '/cors') {
      // What the chat server does: allow exactly the program's origin.
      const allowed = req.headers.origin === 'morvalen://app'
      res.writeHead(200, allowed ? { 'Access-Control-Allow-Origin': 'morvalen://app' } : {})
      res.end(`origin ${req.headers.origin}`)
    } else if (url.pathname === '/foreign') {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end('<!doctype html><title>foreign</title><p>foreign page</p>')
    } else {
      res.writeHead(404)
      res.end('missing')
    }
  })
  await new Promise<void>((r) => server.listen(port, '127.0.0.1', r))
  return { base: `http://127.0.0.1:${port}`, server }
}

test.describe('desktop shell bridge', () => {
  let shell: Shell
  let fixture: { base: string; server: Server }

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
    const result = await shell.evaluate(async (url: string) => {
      const seen: unknown[] = []
      const unlisten = await window.__SHELL_INTERNALS__.listen('update-download-progress', (e) => seen.push(e.payload))
      const file = await window.__SHELL_INTERNALS__.invoke('download_update_file', { url })
      await unlisten()
      return { file, seen }
    }, `${fixture.base}/installer.bin`)
    const seen = result.seen as number[]
    expect(seen.length).toBeGreaterThanOrEqual(8)
    expect(seen.at(-1)).toBe(100)
    for (let i = 1; i < seen.length; i++) expect(seen[i]).toBeGreaterThan(seen[i - 1])
    expect(result.file).toBe(path.join(shell.tempDir, 'installer.bin'))
    expect(readFileSync(result.file as string).length).toBe(8 * 64 * 1024)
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
    })
    await shell.click('#web')
    await shell.click('#script')
    await shell.click('#local')
    await expect.poll(() => shell.openedUrls()).toEqual(['https://example.com/page?x=1'])
    // Give a wrong hand-off time to show up before concluding there is none.
    await new Promise((r) => setTimeout(r, 500))
    expect(shell.openedUrls()).toEqual(['https://example.com/page?x=1'])
    expect(await shell.url()).toBe(start)
  })

  test('a page of another origin gets no bridge and is refused', async () => {
    await shell.goto(`${fixture.base}/foreign`)
    const probe = await shell.evaluate(async () => {
      const hasBridge = '__SHELL_INTERNALS__' in window
      const channel = (window as any).webkit?.messageHandlers?.morvalen
      let answer: unknown = 'no channel'
      if (channel) {
        answer = await channel.postMessage(JSON.stringify({ cmd: 'plugin:app|version', args: {} }))
      }
      return { hasBridge, answer }
    })
    expect(probe.hasBridge).toBe(false)
    if (probe.answer !== 'no channel') {
      expect(JSON.parse(probe.answer as string)).toMatchObject({ ok: false })
    }
    await shell.goto('morvalen://app/index.html')
    await shell.waitFor(() => '__SHELL_INTERNALS__' in window)
  })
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
  test('the real dialog leaves the window responsive while it is open', async () => {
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
      await new Promise((r) => setTimeout(r, 1000))
      // The dialog is up and waiting for the user; the page and the bridge keep working.
      expect(await shell.evaluate(() => window.__SHELL_INTERNALS__.invoke('plugin:app|version'))).toBe('3.0.2')
      expect(await shell.evaluate(() => document.readyState)).toBe('complete')
    } finally {
      await shell.close()
      fixture.server.close()
    }
  })
})
