// What the login page costs in a browser against a real morvalen-server on loopback: the scripts
// it loads (before compression) and when the login form is first painted, median of ten fresh
// loads. Figures, not assertions: they go to stdout.
import { test } from '@playwright/test'
import { startServer } from '../support/server'

const RUNS = Number(process.env.BENCH_RUNS ?? 10)
// Long enough for the work the page leaves for idle time (the update check loads its code then).
const SETTLE_MS = 3000

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
}

test('login page: scripts loaded and first paint of the form', async ({ browser }) => {
  const server = await startServer()
  try {
    const paints: number[] = []
    const scripts: number[] = []
    const files: number[] = []
    for (let run = 0; run < RUNS; run++) {
      // A fresh context each time: no cache, no stored session, so the start page is the login page.
      const context = await browser.newContext()
      const page = await context.newPage()
      // The form counts as painted at the first frame after it is in the document: a task queued
      // from that frame's animation callback runs once the frame has been drawn.
      await page.addInitScript(() => {
        const w = window as unknown as { __formPainted?: number }
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.login-form__title')) return
          observer.disconnect()
          requestAnimationFrame(() => setTimeout(() => (w.__formPainted = performance.now())))
        })
        observer.observe(document, { childList: true, subtree: true })
      })
      await page.goto(`${server.mainUrl}/#/`)
      await page.waitForFunction(() => (window as unknown as { __formPainted?: number }).__formPainted !== undefined)
      await page.waitForTimeout(SETTLE_MS)
      const figures = await page.evaluate(() => {
        const entries = performance.getEntriesByType('resource') as PerformanceResourceTiming[]
        const js = entries.filter((e) => new URL(e.name).pathname.endsWith('.js'))
        const inline = Array.from(document.querySelectorAll('script:not([src])')).reduce((n, s) => n + (s.textContent ?? '').length, 0)
        return {
          painted: (window as unknown as { __formPainted: number }).__formPainted,
          bytes: js.reduce((n, e) => n + e.decodedBodySize, 0) + inline,
          files: js.length,
        }
      })
      paints.push(figures.painted)
      scripts.push(figures.bytes)
      files.push(figures.files)
      await context.close()
    }
    console.log(`login page, ${RUNS} fresh loads on loopback:`)
    console.log(`  login form painted: median ${median(paints).toFixed(0)} ms (min ${Math.min(...paints).toFixed(0)}, max ${Math.max(...paints).toFixed(0)})`)
    console.log(`  scripts: ${(median(scripts) / 1024).toFixed(1)} KB before compression in ${median(files)} files (idle-time loads included)`)
  } finally {
    await server.stop()
  }
})
