// Starts a real morvalen-server for one test file: its own temporary data folder, and the built
// interface as web root. The interface is built with the service lines at 127.0.0.1:8800 and :8801
// (ui/.env), so browser tests use exactly those ports and therefore run one file at a time.
import { spawn, type ChildProcess } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'

export const repoRoot = path.resolve(import.meta.dirname, '../../..')
export const buildDir = process.env.MORVALEN_BUILD_DIR ?? path.join(repoRoot, 'build')

export interface RunningServer {
  /** Base URL of the "main" service line, which also serves the interface. */
  mainUrl: string
  cnUrl: string
  dataDir: string
  /** Mails written to the development outbox, oldest first. */
  outbox(): Array<{ to: string; subject: string; body: string }>
  /** The newest 6-digit code mailed to `address`. */
  latestCode(address: string): string
  /** Stops the server; with `keepIn`, its data folder is copied there first (for later `seedFrom`). */
  stop(keepIn?: string): Promise<void>
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number }
      srv.close(() => resolve(port))
    })
  })
}

export interface ServerOptions {
  mainPort?: number
  cnPort?: number
  extraArgs?: string[]
  /** A data folder saved by `stop(keepIn)` to start from instead of an empty one. */
  seedFrom?: string
}

export async function startServer(options: ServerOptions = {}): Promise<RunningServer> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'morvalen-e2e-'))
  if (options.seedFrom) cpSync(options.seedFrom, dataDir, { recursive: true })
  // Another port pair only for an interface built with the same pair in VITE_API_MAIN_URL and
  // VITE_API_CN_URL, so that several test runs can share one machine.
  const mainPort = options.mainPort ?? Number(process.env.MORVALEN_E2E_MAIN_PORT || 8800)
  const cnPort = options.cnPort ?? Number(process.env.MORVALEN_E2E_CN_PORT || 8801)
  const binary = path.join(buildDir, 'server', 'morvalen-server')
  if (!existsSync(binary)) throw new Error(`morvalen-server not built at ${binary}; run make build`)
  const child: ChildProcess = spawn(
    binary,
    [
      '--data', dataDir,
      '--listen', `main=127.0.0.1:${mainPort}`,
      '--listen', `cn=127.0.0.1:${cnPort}`,
      '--web-root', path.join(repoRoot, 'ui', 'dist'),
      // Cheap password hashes and room for a burst of sign-ups, so that a busy machine never
      // turns a test's parallel registrations into "busy" refusals.
      '--password-ops', '1', '--password-memory-kib', '64', '--password-queue', '32',
      ...(options.extraArgs ?? []),
    ],
    { stdio: ['ignore', 'inherit', 'pipe'] },
  )
  let stderr = ''
  child.stderr?.on('data', (chunk: Buffer) => {
    stderr += chunk.toString()
  })
  const mainUrl = `http://127.0.0.1:${mainPort}`
  const deadline = Date.now() + 15_000
  for (;;) {
    if (child.exitCode !== null) throw new Error(`morvalen-server exited: ${stderr}`)
    try {
      if ((await fetch(`${mainUrl}/health`)).ok) break
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) throw new Error(`morvalen-server did not answer /health: ${stderr}`)
    await new Promise((r) => setTimeout(r, 50))
  }
  const outbox = () => {
    const file = path.join(dataDir, 'outbox.jsonl')
    if (!existsSync(file)) return []
    return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
  }
  return {
    mainUrl,
    cnUrl: `http://127.0.0.1:${cnPort}`,
    dataDir,
    outbox,
    latestCode(address: string) {
      const mail = outbox().reverse().find((m) => m.to === address)
      const code = mail?.body.match(/\b(\d{6})\b/)?.[1]
      if (!code) throw new Error(`no verification code mailed to ${address}`)
      return code
    },
    async stop(keepIn?: string) {
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await new Promise((r) => child.once('exit', r))
      }
      if (keepIn) cpSync(dataDir, keepIn, { recursive: true })
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
