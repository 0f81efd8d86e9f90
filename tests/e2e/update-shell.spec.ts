// Self-update end to end in the real desktop program under Xvfb. Two builds of the program that
// differ only in their version come out of the release step (scripts/release.sh) with a key pair
// made for this run: version N finds N+1 in the update document that morvalen-server publishes,
// shows the offer with its notes, downloads the installer with progress, has its signature
// checked, and the installer puts N+1 into a temporary home and starts it. A tampered installer is
// refused first, and nothing is installed.
//
// The release builds go to MORVALEN_RELEASE_BUILD_DIR (default: "<build dir>-update-e2e", kept
// between runs so that only the version's own file is compiled again).
import { test, expect } from '@playwright/test'
import { spawnSync } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { launchShell, type Shell } from './support/shell-driver'
import { buildDir, freePort, repoRoot, startServer, type RunningServer } from './support/server'

const OLD = '3.0.2'
const NEW = '3.0.3'
const INSTALLER = `morvalen-${NEW}-linux-x86_64.run`
const NOTES = '修复若干问题\n新增 Linux 自动更新'
const NOTES_EN = 'Fixes\nLinux self-update'
const releaseBuildDir = process.env.MORVALEN_RELEASE_BUILD_DIR ?? `${buildDir}-update-e2e`
const shots = process.env.MORVALEN_SHOTS_DIR

/**
 * Where the installer is published (as a web host or CDN would): the body stops half-way until
 * the test lets the rest go, so the test can look at the progress while it is under way.
 */
interface InstallerHost {
  base: string
  server: Server
  folder: string
  /** While set, a download pauses half-way until `releaseRest` is called. */
  holdHalfway: boolean
  halfwayReached: Promise<void>
  releaseRest(): void
}

async function startInstallerHost(folder: string): Promise<InstallerHost> {
  const port = await freePort()
  let reachedHalfway: () => void = () => undefined
  let letRestGo: () => void = () => undefined
  const host: InstallerHost = {
    base: `http://127.0.0.1:${port}`,
    folder,
    server: createServer(async (req, res) => {
      const name = path.basename(new URL(req.url ?? '/', 'http://x').pathname)
      const file = path.join(host.folder, name)
      if (!name || !existsSync(file)) {
        res.writeHead(404).end('missing')
        return
      }
      const body = readFileSync(file)
      res.writeHead(200, { 'Content-Length': String(body.length), 'Content-Type': 'application/octet-stream' })
      if (!name.endsWith('.run') || !host.holdHalfway) {
        res.end(body)
        return
      }
      const half = Math.floor(body.length / 2)
      const rest = new Promise<void>((resolve) => (letRestGo = resolve))
      res.write(body.subarray(0, half), () => reachedHalfway())
      await rest
      res.end(body.subarray(half))
    }),
    holdHalfway: false,
    halfwayReached: new Promise<void>((resolve) => (reachedHalfway = resolve)),
    releaseRest: () => letRestGo(),
  }
  await new Promise<void>((resolve) => host.server.listen(port, '127.0.0.1', resolve))
  return host
}

function run(command: string, args: string[], what: string, input?: string): string {
  const result = spawnSync(command, args, { cwd: repoRoot, encoding: 'utf8', input, maxBuffer: 64 * 1024 * 1024 })
  if (result.error) throw new Error(`${what}: ${result.error.message}`)
  if (result.status !== 0) throw new Error(`${what} failed (${result.status}):\n${result.stdout}\n${result.stderr}`)
  return result.stdout
}

interface StartedLine {
  version: string
  pid: number
  uri: string
}

function startedLines(file: string): StartedLine[] {
  if (!existsSync(file)) return []
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l) as StartedLine)
}

async function until<T>(what: string, probe: () => T | undefined | null | false, timeoutMs = 60_000): Promise<T> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

/** Keeps every notice the page shows in `window.__notices`, however briefly it stays. */
async function recordNotices(shell: Shell): Promise<void> {
  await shell.evaluate(() => {
    const seen: string[] = ((window as any).__notices = [])
    new MutationObserver(() => {
      const text = document.querySelector('.login-toast__text')?.textContent
      if (text && seen.at(-1) !== text) seen.push(text)
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

/** Ended processes that their parent has not collected yet count as ended. */
function alive(pid: number): boolean {
  try {
    process.kill(pid, 0)
  } catch {
    return false
  }
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z'
  } catch {
    return false
  }
}

test.describe('self-update in the desktop program', () => {
  // Each step continues from the one before (the same program, the same offer).
  test.describe.configure({ mode: 'serial' })
  let work: string
  let oldProgram: string
  let published: string
  let installerHost: InstallerHost
  let server: RunningServer
  let home: string
  let shell: Shell | null = null
  const startedLog = () => path.join(work, 'started.jsonl')

  test.beforeAll(async () => {
    // Two builds of the program's shell target; incremental after the first run.
    test.setTimeout(60 * 60_000)
    const signer = path.join(buildDir, 'shell', 'morvalen-sign-update')
    if (!existsSync(signer)) throw new Error(`morvalen-sign-update not built at ${signer}; run make build`)
    if (!existsSync(path.join(repoRoot, 'shell', 'resources', 'index.html'))) {
      throw new Error('shell/resources has no built interface; run make resources')
    }
    work = mkdtempSync(path.join(tmpdir(), 'morvalen-update-e2e-'))
    const keys = Object.fromEntries(
      run(signer, ['keygen'], 'morvalen-sign-update keygen').trim().split('\n').map((l) => l.split(' ') as [string, string]),
    )
    const secretFile = path.join(work, 'secret.key')
    writeFileSync(secretFile, `${keys.secret}\n`, { mode: 0o600 })
    published = path.join(work, 'published')
    mkdirSync(published)
    installerHost = await startInstallerHost(published)
    // Ports of its own: the update host is compiled into the program, so any port will do.
    server = await startServer({ mainPort: await freePort(), cnPort: await freePort() })

    const release = (version: string, out: string, extra: string[] = []) =>
      run(
        path.join(repoRoot, 'scripts', 'release.sh'),
        [
          '--version', version,
          '--base-url', installerHost.base,
          '--secret-key-file', secretFile,
          '--public-key', keys.public,
          '--update-host', server.mainUrl,
          '--build-dir', releaseBuildDir,
          '--build-type', process.env.MORVALEN_RELEASE_BUILD_TYPE ?? 'Release',
          '--out', out,
          '--reuse-interface',
          ...extra,
        ],
        `release ${version}`,
      )
    release(OLD, path.join(work, 'old'))
    oldProgram = path.join(work, 'old', 'morvalen')
    copyFileSync(path.join(releaseBuildDir, 'shell', 'morvalen'), oldProgram)
    chmodSync(oldProgram, 0o755)
    release(NEW, published, ['--notes-zh', NOTES, '--notes-en', NOTES_EN])

    home = path.join(work, 'home')
    mkdirSync(home)
  })

  test.afterAll(async () => {
    await shell?.close()
    for (const line of work ? startedLines(startedLog()) : []) if (alive(line.pid)) process.kill(line.pid, 'SIGTERM')
    await server?.stop()
    installerHost?.server.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('the release step writes a signed installer and the document entry for it', () => {
    const document = JSON.parse(readFileSync(path.join(published, 'appconfig.json'), 'utf8'))
    expect(document).toEqual({
      download: { linux: { version: NEW, url: `${installerHost.base}/${INSTALLER}` } },
      updateNotes: { zh: NOTES, en: NOTES_EN },
    })
    expect(statSync(path.join(published, INSTALLER)).mode & 0o111).not.toBe(0)
    expect(readFileSync(path.join(published, `${INSTALLER}.sig`), 'utf8')).toMatch(/^[A-Za-z0-9+/]{86}==\n$/)
  })

  test('a tampered installer is refused with its failure text and nothing is installed', async () => {
    test.setTimeout(180_000)
    const upgrand = path.join(server.dataDir, 'upgrand')
    mkdirSync(upgrand, { recursive: true })
    copyFileSync(path.join(published, 'appconfig.json'), path.join(upgrand, 'appconfig.json'))
    // Same signature, one byte of the program changed near the end of the file.
    const genuine = readFileSync(path.join(published, INSTALLER))
    const tampered = Buffer.from(genuine)
    tampered[tampered.length - 100] ^= 0x01
    const tamperedFolder = path.join(work, 'tampered')
    mkdirSync(tamperedFolder)
    writeFileSync(path.join(tamperedFolder, INSTALLER), tampered)
    copyFileSync(path.join(published, `${INSTALLER}.sig`), path.join(tamperedFolder, `${INSTALLER}.sig`))
    installerHost.folder = tamperedFolder

    shell = await launchShell({
      binary: oldProgram,
      env: { HOME: home, MORVALEN_TEST_STARTED_LOG: startedLog() },
    })
    expect(await shell.evaluate(() => (window as any).__SHELL_INTERNALS__.invoke('plugin:app|version'))).toBe(OLD)
    // The start-up check runs about two seconds after start.
    await shell.waitForSelector('[data-testid="update-dialog"]', { timeout: 30_000 })
    expect(await shell.evaluate(() => document.querySelector('[data-testid="update-heading"]')!.textContent)).toBe(`发现新版本 ${NEW}`)
    expect(await shell.evaluate(() => document.querySelector('[data-testid="update-current"]')!.textContent)).toBe(`当前版本: ${OLD}`)
    // The notes in the navigator's language: Chinese for "zh…", English otherwise.
    const language = await shell.evaluate(() => navigator.language)
    expect(await shell.evaluate(() => document.querySelector('[data-testid="update-notes"]')!.textContent)).toBe(
      language.toLowerCase().startsWith('zh') ? NOTES : NOTES_EN,
    )
    if (shots) await shell.screenshot(path.join(shots, 'shell-update-notes-1200x800.png'))

    await recordNotices(shell)
    await shell.click('[data-testid="update-now"]')
    const notices = await shell.waitFor(() => ((window as any).__notices as string[]).length > 0 && (window as any).__notices, {
      timeout: 90_000,
    })
    expect(notices).toEqual(['安装更新失败: 安装更新失败'])
    if (shots) await shell.screenshot(path.join(shots, 'shell-update-failure-1200x800.png'))
    // The offer stays for another try; nothing was installed and the program keeps running.
    expect(await shell.evaluate(() => document.querySelector('[data-testid="update-now"]')!.textContent!.trim())).toBe('立即更新')
    const downloaded = path.join(shell.tempDir, INSTALLER)
    expect(existsSync(downloaded)).toBe(true)
    expect(statSync(downloaded).mode & 0o111).toBe(0) // never made executable
    expect(existsSync(path.join(shell.dataDir, 'morvalen'))).toBe(false)
    expect(existsSync(path.join(home, '.local'))).toBe(false)
    expect(startedLines(startedLog()).map((l) => l.version)).toEqual([OLD])
  })

  test('version N installs N+1, which then starts', async () => {
    expect(shell, 'the tampered-installer test leaves the program running with the offer').not.toBeNull()
    const running = shell!
    installerHost.folder = published
    installerHost.holdHalfway = true
    await running.click('[data-testid="update-now"]')
    await installerHost.halfwayReached
    const shown = await running.waitFor(
      () => {
        const text = document.querySelector('[data-testid="update-progress"]')?.textContent ?? ''
        const percent = Number(/(\d+)%/.exec(text)?.[1] ?? 0)
        return percent > 0 ? { percent, text, button: document.querySelector('[data-testid="update-now"]')!.textContent!.trim() } : null
      },
      { timeout: 30_000 },
    )
    // Half of the installer has been sent: the bar shows part of it and never more.
    expect(shown!.percent).toBeLessThanOrEqual(50)
    expect(shown!.text).toContain(`下载中: ${shown!.percent}%`)
    expect(shown!.button).toBe(`下载中 ${shown!.percent}%`)
    if (shots) await running.screenshot(path.join(shots, 'shell-update-progress-1200x800.png'))
    installerHost.releaseRest()

    // The program ends a second after the installer starts; the installer waits for that, puts
    // the new version in place and starts it.
    const started = await until('the new version to start', () => startedLines(startedLog()).find((l) => l.version === NEW))
    const dataHome = running.dataDir // the program's XDG_DATA_HOME
    const installed = path.join(dataHome, 'morvalen', 'morvalen')
    expect(readlinkSync(`/proc/${started.pid}/exe`)).toBe(installed)
    expect(started.uri).toMatch(/^morvalen:\/\/app\//)
    const oldPid = startedLines(startedLog()).find((l) => l.version === OLD)!.pid
    expect(alive(oldPid)).toBe(false)

    expect(readlinkSync(path.join(home, '.local', 'bin', 'morvalen'))).toBe(installed)
    expect(existsSync(path.join(dataHome, 'icons', 'hicolor', '512x512', 'apps', 'com.vornhallex.morvalen.png'))).toBe(true)
    const entry = readFileSync(path.join(dataHome, 'applications', 'com.vornhallex.morvalen.desktop'), 'utf8')
    expect(entry).toContain(`Exec="${installed}"`)
    expect(entry).toContain('Icon=com.vornhallex.morvalen')
    expect(entry).toContain(`X-Morvalen-Version=${NEW}`)

    process.kill(started.pid, 'SIGTERM')
    await until('the new version to end', () => !alive(started.pid), 15_000)
  })

  test('without a display the installer installs and says why it cannot start the program', () => {
    const bareHome = path.join(work, 'bare-home')
    mkdirSync(bareHome)
    const env: NodeJS.ProcessEnv = { PATH: process.env.PATH, HOME: bareHome, TMPDIR: work }
    const result = spawnSync(path.join(published, INSTALLER), [], { env, encoding: 'utf8' })
    expect(result.status, result.stderr).toBe(0)
    expect(result.stdout).toContain(`version ${NEW} is installed in ${bareHome}/.local/share/morvalen`)
    expect(result.stdout).toContain('there is no display here')
    expect(statSync(path.join(bareHome, '.local', 'share', 'morvalen', 'morvalen')).mode & 0o111).not.toBe(0)
    expect(existsSync(path.join(bareHome, '.local', 'share', 'applications', 'com.vornhallex.morvalen.desktop'))).toBe(true)
  })
})
