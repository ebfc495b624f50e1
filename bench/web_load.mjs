// Web client benchmark: bytes a browser transfers for a first load of "/", the time from
// request to a rendered listing of a 10,000-entry folder in headless Chromium, and frame
// times while the virtual table scrolls. Run after a build:
//   CORVANE_BIN=build/corvane node bench/web_load.mjs
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { openBrowser, startServer } from '../tests/browser/support.mjs'

const entries = 10000
const runs = 3

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`

async function firstLoadBytes(server) {
  const browser = await openBrowser()
  try {
    const page = await browser.context.newPage()
    const sizes = []
    page.on('requestfinished', async (req) => {
      const s = await req.sizes()
      sizes.push({ url: req.url(), bytes: s.responseBodySize + s.responseHeadersSize })
    })
    await page.goto(server.url + '/')
    await page.locator('.n-data-table').waitFor()
    await page.waitForLoadState('networkidle')
    const isStatic = (u) => new URL(u).pathname === '/' || new URL(u).pathname.startsWith('/static/')
    return {
      staticBytes: sizes.filter((s) => isStatic(s.url)).reduce((a, s) => a + s.bytes, 0),
      apiBytes: sizes.filter((s) => !isStatic(s.url)).reduce((a, s) => a + s.bytes, 0),
    }
  } finally {
    await browser.close()
  }
}

async function timeToListing(server, dir) {
  const browser = await openBrowser()
  try {
    const page = await browser.context.newPage()
    // marks the moment the table shows rows and the counter of the big folder
    await page.addInitScript((count) => {
      const text = `文件:${count}个`
      const mark = () => {
        if (window.__listed !== 0) return
        const counter = [...document.querySelectorAll('.count')].some((e) => e.textContent === text)
        if (counter && document.querySelector('.table-name')) window.__listed = performance.now()
      }
      window.__listed = -1
      new MutationObserver(mark).observe(document, { childList: true, subtree: true, characterData: true })
    }, entries)
    await page.goto(`${server.url}/`)
    await page.locator('.table-name').first().waitFor()
    // the big folder is typed in, as a user would go there
    const path = page.getByRole('textbox', { name: '当前路径' })
    await path.fill(dir)
    await page.evaluate(() => (window.__listed = 0))
    const t0 = await page.evaluate(() => performance.now())
    await path.press('Enter')
    await page.waitForFunction(() => window.__listed > 0, null, { timeout: 60000 })
    const listed = await page.evaluate(() => window.__listed)
    const answered = await page.evaluate(() => {
      const goto = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/goto')).pop()
      return goto ? goto.responseEnd : 0
    })
    const frames = await page.evaluate(async () => {
      const body = document.querySelector('.n-data-table-base-table-body .v-vl, .n-data-table-base-table-body .n-scrollbar-container')
      const times = []
      let last = performance.now()
      for (let i = 0; i < 120; i++) {
        body.scrollTop += 120 // about one wheel notch
        await new Promise((r) => requestAnimationFrame(r))
        const now = performance.now()
        times.push(now - last)
        last = now
      }
      return times
    })
    return { ms: listed - t0, server: answered - t0, frames }
  } finally {
    await browser.close()
  }
}

const files = { 'small.txt': 'x' }
const server = await startServer({ files })
try {
  const big = join(server.root, 'big')
  mkdirSync(big)
  for (let i = 0; i < entries; i++) writeFileSync(join(big, `file-${String(i).padStart(5, '0')}.txt`), '')

  const loads = []
  const listings = []
  const servers = []
  let frames = []
  for (let r = 0; r < runs; r++) {
    loads.push(await firstLoadBytes(server))
    const t = await timeToListing(server, big)
    listings.push(t.ms)
    servers.push(t.server)
    frames = frames.concat(t.frames)
  }
  const staticBytes = median(loads.map((l) => l.staticBytes))
  const listing = median(listings)
  frames.sort((a, b) => a - b)
  const p95 = frames[Math.floor(frames.length * 0.95)]
  console.log(`first load of "/": ${kib(staticBytes)} transferred for the page and its assets (goal <= 500 KiB), plus ${kib(median(loads.map((l) => l.apiBytes)))} of API answers`)
  console.log(`listing of ${entries} entries rendered in ${listing.toFixed(0)} ms, median of ${runs} (goal < 1000 ms); runs: ${listings.map((m) => m.toFixed(0)).join(', ')} ms; of that, until the answer had arrived: ${median(servers).toFixed(0)} ms`)
  console.log(`scrolling the table 120 px a frame: frame time median ${median(frames).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms over ${frames.length} frames`)
  const ok = staticBytes <= 500 * 1024 && listing < 1000
  console.log(ok ? 'web benchmark: goals met' : 'web benchmark: a goal was missed')
  process.exitCode = ok ? 0 : 1
} finally {
  await server.stop()
}
