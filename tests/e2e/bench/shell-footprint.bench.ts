// Memory of the desktop program at its login page and at the chat screen with 200 conversations,
// each against the smallest WebKitGTK window showing a blank page, all in the same run under the
// same display. The figure is the proportional set size (PSS) of the program and every process
// below it (WebKit's web and network processes): shared pages count once, so the sum is what the
// program costs the machine. Figures, not assertions: they go to stdout.
import { test } from '@playwright/test'
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { FixtureClient, createUser, type TestUser } from '../chat.helpers'
import { launchShell } from '../support/shell-driver'
import { buildDir, startServer, type RunningServer } from '../support/server'

const CONVERSATIONS = Number(process.env.BENCH_CONVERSATIONS ?? 200)
const shellBinary = path.join(buildDir, 'shell', 'morvalen')
const blankBinary = path.join(buildDir, 'shell', 'bench', 'morvalen_bench_blank_window')

function children(pid: number): number[] {
  const found: number[] = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      // The parent is the second field after the command, which is in parentheses.
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (parent === pid) found.push(Number(entry))
    } catch {
      /* gone */
    }
  }
  return found
}

function treePssKib(pid: number): number {
  let total = 0
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    total += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0)
  } catch {
    /* gone */
  }
  for (const child of children(pid)) total += treePssKib(child)
  return total
}

/** PSS once three samples in a row agree within 1 %, at most 30 s. */
async function settledPssKib(pid: number): Promise<number> {
  let previous = 0
  let steady = 0
  let current = 0
  for (let i = 0; i < 60; i++) {
    await new Promise((r) => setTimeout(r, 500))
    current = treePssKib(pid)
    if (previous > 0 && Math.abs(current - previous) <= previous / 100) {
      if (++steady >= 3) return current
    } else {
      steady = 0
    }
    previous = current
  }
  return current
}

/** The program's own process (started by WebKitWebDriver), found by its binary's path. */
function programPid(): number {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const argv0 = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0]
      if (argv0 === shellBinary) return Number(entry)
    } catch {
      /* gone */
    }
  }
  throw new Error(`no running ${shellBinary}`)
}

async function seed(server: RunningServer, alice: TestUser, bob: TestUser) {
  const client = await FixtureClient.connect(server, alice)
  for (let start = 0; start < CONVERSATIONS - 1; start += 90) {
    const began = Date.now()
    const batch = []
    for (let i = start; i < Math.min(CONVERSATIONS - 1, start + 90); i++) {
      batch.push(
        client
          .call<{ group: { groupID: string } }>('group.create', { name: `群 ${i}`, type: 'Work', memberList: [] })
          .then(({ group }) => client.send(group.groupID, 'GROUP', 'text', { text: `hello ${i}` })),
      )
    }
    await Promise.all(batch)
    const rest = 1000 - (Date.now() - began)
    if (rest > 0) await new Promise((r) => setTimeout(r, rest))
  }
  await client.send(bob.userID, 'C2C', 'text', { text: 'hello bob' })
  client.close()
}

test('desktop program footprint: login page and chat screen over a blank window', async () => {
  test.setTimeout(10 * 60_000)
  for (const binary of [shellBinary, blankBinary]) {
    if (!existsSync(binary)) throw new Error(`${binary} is not built (make build, or set MORVALEN_BUILD_DIR)`)
  }
  const server = await startServer()
  const alice = await createUser(server, 'footA')
  const bob = await createUser(server, 'footB')
  await seed(server, alice, bob)

  // The blank window, with its own data folders like the program's.
  const work = mkdtempSync(path.join(tmpdir(), 'morvalen-footprint-'))
  const blank = spawn(blankBinary, ['--stay'], {
    stdio: 'ignore',
    env: { ...process.env, XDG_DATA_HOME: path.join(work, 'data'), XDG_CACHE_HOME: path.join(work, 'cache') },
  })
  const blankKib = await settledPssKib(blank.pid!)
  blank.kill('SIGTERM')

  const shell = await launchShell()
  try {
    await shell.waitForSelector('.login-form__title', { timeout: 30_000 })
    const pid = programPid()
    const loginKib = await settledPssKib(pid)

    await shell.fill('input[placeholder="请输入账号 / Morvalen号 / 邮箱"]', alice.account)
    await shell.fill('input[placeholder="请输入密码"]', alice.password)
    await shell.click('input[name="agreement"]')
    await shell.evaluate(() => {
      const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === '登录')
      button?.click()
    })
    await shell.waitFor(() => document.querySelector('.home[data-signed-in="true"] [data-testid="conversation-item"]') !== null, { timeout: 60_000 })
    const chatKib = await settledPssKib(pid)

    const mib = (kib: number) => (kib / 1024).toFixed(0)
    console.log(`blank WebKitGTK window: ${mib(blankKib)} MiB PSS`)
    console.log(`morvalen at its login page: ${mib(loginKib)} MiB, ${mib(loginKib - blankKib)} MiB over blank (goal < 40)`)
    console.log(`morvalen at the chat screen, ${CONVERSATIONS} conversations: ${mib(chatKib)} MiB, ${mib(chatKib - blankKib)} MiB over blank (goal < 80)`)
  } finally {
    await shell.close()
    await server.stop()
    rmSync(work, { recursive: true, force: true })
  }
})
