// Opening a conversation of 20,000 messages with 5,000 conversations in the list, scrolling
// through its whole history, and the page's memory afterwards, against a real morvalen-server.
// Figures go to stdout (and bench/results/ through scripts/bench.sh).
import { test } from '@playwright/test'
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs'
import path from 'node:path'
import { startServer, type RunningServer } from '../support/server'
import { FixtureClient, createUser, openUserPage, type TestUser } from '../chat.helpers'

const CONVERSATIONS = Number(process.env.BENCH_CONVERSATIONS ?? 5000)
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 20000)
// Seeding takes minutes; with BENCH_SEED_CACHE=<folder> the seeded data folder is kept there and
// later runs of the same size start from a copy of it.
const CACHE = process.env.BENCH_SEED_CACHE
  ? path.resolve(process.env.BENCH_SEED_CACHE, `${CONVERSATIONS}-${MESSAGES}`)
  : undefined
// BENCH_PROFILE=<folder> writes Chromium CPU profiles of the open and of the scroll there;
// BENCH_TRACE=<file> writes a Chromium timeline trace of the scroll, BENCH_HEAP_SNAPSHOT=<file> a
// heap snapshot after it. With BENCH_SURVIVORS=1 the allocation profiles keep only what outlived a
// young-generation collection: what makes those collections long.
const PROFILE_DIR = process.env.BENCH_PROFILE ? path.resolve(process.env.BENCH_PROFILE) : undefined
const TRACE_FILE = process.env.BENCH_TRACE ? path.resolve(process.env.BENCH_TRACE) : undefined

/** Runs `count` jobs at most `perSecond` a second (the service limits one connection's rate). */
async function paced(count: number, perSecond: number, job: (i: number) => Promise<unknown>) {
  for (let start = 0; start < count; start += perSecond) {
    const began = Date.now()
    const batch = []
    for (let i = start; i < Math.min(count, start + perSecond); i++) batch.push(job(i))
    await Promise.all(batch)
    const rest = 1000 - (Date.now() - began)
    if (rest > 0) await new Promise((r) => setTimeout(r, rest))
  }
}

async function seed(server: RunningServer, alice: TestUser, bob: TestUser) {
  const asAlice = await FixtureClient.connect(server, alice)
  await paced(CONVERSATIONS - 1, 90, async (i) => {
    const { group } = await asAlice.call<{ group: { groupID: string } }>('group.create', { name: `群 ${i}`, type: 'Work', memberList: [] })
    await asAlice.send(group.groupID, 'GROUP', 'text', { text: `hello ${i}` })
  })
  asAlice.close()
  const asBob = await FixtureClient.connect(server, bob)
  await paced(MESSAGES, 180, (i) =>
    asBob.send(alice.userID, 'C2C', 'text', { text: `message ${i}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 4))}` }),
  )
  asBob.close()
}

test('open, scroll through and memory of a long conversation', async ({ browser }) => {
  const cachedUsers = CACHE ? path.join(CACHE, 'users.json') : undefined
  let server: RunningServer
  let alice: TestUser
  let bob: TestUser
  if (cachedUsers && existsSync(cachedUsers)) {
    server = await startServer({ seedFrom: path.join(CACHE!, 'data') })
    ;[alice, bob] = JSON.parse(readFileSync(cachedUsers, 'utf8')) as [TestUser, TestUser]
    console.log(`started from the seeded data in ${CACHE}`)
  } else {
    server = await startServer()
    alice = await createUser(server, 'benchA')
    bob = await createUser(server, 'benchB')
    const seeded = Date.now()
    await seed(server, alice, bob)
    console.log(`seeded ${CONVERSATIONS} conversations and ${MESSAGES} messages in ${((Date.now() - seeded) / 1000).toFixed(0)} s`)
    if (CACHE) {
      await server.stop(path.join(CACHE, 'data'))
      writeFileSync(cachedUsers!, JSON.stringify([alice, bob]))
      server = await startServer({ seedFrom: path.join(CACHE, 'data') })
    }
  }
  try {

    const page = await openUserPage(browser, server, alice)
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Performance.enable')
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage')
      const { metrics } = await cdp.send('Performance.getMetrics')
      return metrics.find((m) => m.name === 'JSHeapUsedSize')!.value / 1048576
    }
    const item = page.locator(`[data-testid="conversation-item"][data-conversation-id="C2C${bob.userID}"]`)
    await item.waitFor({ timeout: 60_000 })

    const profiled = async <T>(name: string, run: () => Promise<T>): Promise<T> => {
      if (!PROFILE_DIR) return run()
      await cdp.send('Profiler.enable')
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
      await cdp.send('Profiler.start')
      await cdp.send('HeapProfiler.startSampling', { samplingInterval: 32768, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: !process.env.BENCH_SURVIVORS })
      const result = await run()
      const { profile } = await cdp.send('Profiler.stop')
      const { profile: allocations } = await cdp.send('HeapProfiler.stopSampling')
      mkdirSync(PROFILE_DIR, { recursive: true })
      writeFileSync(path.join(PROFILE_DIR, `${name}.cpuprofile`), JSON.stringify(profile))
      writeFileSync(path.join(PROFILE_DIR, `${name}.heapprofile`), JSON.stringify(allocations))
      return result
    }

    // Click to the newest message painted: the row of the newest message is in the page and two
    // frames have been drawn after it.
    const openMs = await profiled('open', () => page.evaluate(async (id) => {
      const el = document.querySelector<HTMLElement>(`[data-testid="conversation-item"][data-conversation-id="${id}"]`)!
      const t0 = performance.now()
      el.click()
      await new Promise<void>((resolve) => {
        const check = () => {
          const rows = document.querySelectorAll('[data-testid="message-row"]')
          const last = rows[rows.length - 1]
          if (last && /message \d+/.test(last.textContent ?? '')) resolve()
          else requestAnimationFrame(check)
        }
        check()
      })
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      return performance.now() - t0
    }, `C2C${bob.userID}`))
    const heapAfterOpen = await heap()
    // A reader looks at the newest messages before going back in history. Right after the open the
    // list is still holding the newest message in place while the rows around it are measured.
    await page.waitForTimeout(500)

    // The whole history: "查看更多" until the service reports no more, then scroll down again.
    if (TRACE_FILE) await browser.startTracing(page, { path: TRACE_FILE, categories: ['devtools.timeline', 'toplevel', 'v8.execute', 'disabled-by-default-devtools.timeline'] })
    const scroll = await profiled('scroll', () => page.evaluate(async () => {
      // Long tasks by phase: while loading older pages, and while scrolling down through them.
      let phase: 'paging' | 'scrolling' = 'paging'
      const longest = { paging: 0, scrolling: 0 }
      const over50 = { paging: 0, scrolling: 0 }
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          longest[phase] = Math.max(longest[phase], entry.duration)
          over50[phase]++
        }
      })
      observer.observe({ type: 'longtask', buffered: false })
      const scroller = document.querySelector<HTMLElement>('[data-testid="message-list"] > div')!
      let pages = 0
      for (;;) {
        scroller.scrollTop = 0
        // The top rows are drawn a frame or two after the jump; the button is there unless the
        // whole history is loaded.
        let more: HTMLButtonElement | null = null
        for (let frame = 0; frame < 30 && !more; frame++) {
          await new Promise((r) => requestAnimationFrame(r))
          more = document.querySelector<HTMLButtonElement>('.message-list__more-btn:not(:disabled)')
        }
        if (!more) break
        more.click()
        pages++
        // The list keeps its scroll height while virtua shifts the older rows in, so wait for the
        // page request itself: the button is disabled until the engine has answered.
        const started = performance.now()
        await new Promise((r) => requestAnimationFrame(r))
        while (
          document.querySelector('.message-list__more-btn:disabled') &&
          performance.now() - started < 5000
        ) {
          await new Promise((r) => requestAnimationFrame(r))
        }
      }
      // Tasks still running from the last page belong to paging.
      await new Promise((r) => setTimeout(r, 200))
      phase = 'scrolling'
      for (let y = 0; y < scroller.scrollHeight; y += scroller.clientHeight) {
        scroller.scrollTop = y
        await new Promise((r) => requestAnimationFrame(r))
      }
      await new Promise((r) => setTimeout(r, 200))
      observer.disconnect()
      return { longest, over50, pages }
    }))
    if (TRACE_FILE) await browser.stopTracing()
    if (process.env.BENCH_HEAP_SNAPSHOT) {
      const chunks: string[] = []
      cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk))
      await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
      writeFileSync(path.resolve(process.env.BENCH_HEAP_SNAPSHOT), chunks.join(''))
    }
    const heapAfterScroll = await heap()

    console.log(`open conversation (click to newest painted): ${openMs.toFixed(1)} ms (goal < 150 ms)`)
    console.log(`history pages loaded: ${scroll.pages}`)
    const longestTask = Math.max(scroll.longest.paging, scroll.longest.scrolling)
    console.log(
      `longest main-thread task while scrolling: ${longestTask.toFixed(1)} ms (goal < 50 ms; 0 = no task over 50 ms; ` +
        `loading older pages ${scroll.longest.paging.toFixed(1)} ms, scrolling down ${scroll.longest.scrolling.toFixed(1)} ms; ` +
        `tasks over 50 ms: ${scroll.over50.paging} while loading, ${scroll.over50.scrolling} while scrolling down)`,
    )
    console.log(
      `JS heap: ${heapAfterOpen.toFixed(1)} MB after opening, ${heapAfterScroll.toFixed(1)} MB after the scroll, growth ${(heapAfterScroll - heapAfterOpen).toFixed(1)} MB (goal < 50 MB)`,
    )
  } finally {
    await server.stop()
  }
})
