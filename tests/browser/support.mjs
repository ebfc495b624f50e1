// Shared pieces of the browser tests: the real server on loopback with a temporary share,
// and Debian's Chromium driven by playwright-core from a fresh profile.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { chmodSync, copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
// tests/browser has no packages of its own: the web client's install provides them
const require = createRequire(join(here, '../../web/package.json'))
const { chromium, devices } = require('playwright-core')

export const artifacts = join(here, 'artifacts')
mkdirSync(artifacts, { recursive: true })

const readyLine = '> 请在局域网访问:'

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

/**
 * Starts the executable with a temporary share. `files` maps relative paths to contents
 * (a string, a Buffer, or null for a folder); `args` are extra flags. `persist` runs a copy of
 * the executable from the temporary folder, since the store file sits beside the executable.
 */
export async function startServer({ files = {}, args = [], persist = false } = {}) {
  let bin = process.env.CORVANE_BIN
  if (!bin) throw new Error('CORVANE_BIN is not set')
  const base = mkdtempSync(join(tmpdir(), 'corvane-browser-'))
  if (persist) {
    const copy = join(base, 'corvane')
    copyFileSync(bin, copy)
    chmodSync(copy, 0o755)
    bin = copy
  }
  const root = join(base, 'share')
  const home = join(base, 'home')
  mkdirSync(root)
  mkdirSync(home)
  for (const [rel, content] of Object.entries(files)) {
    const path = join(root, rel)
    mkdirSync(dirname(path), { recursive: true })
    if (content !== null) writeFileSync(path, content)
    else mkdirSync(path, { recursive: true })
  }
  const port = await freePort()
  const child = spawn(
    bin,
    ['--root', root, '--config', join(home, 'c.yaml'), '--port', String(port), '--ip', '127.0.0.1', '--np',
      '--closeQrCode', '--detect=false', ...args],
    { env: { PATH: process.env.PATH, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] },
  )
  let output = ''
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 20000)
    child.stdout.on('data', (chunk) => {
      output += chunk
      const line = output.split('\n').find((l) => l.startsWith(readyLine))
      if (line !== undefined && output.slice(output.indexOf(line)).includes('\n')) {
        clearTimeout(timer)
        // the server may have moved on to another port: take the one it announced
        const announced = new URL(line.slice(readyLine.length).trim())
        resolve(`http://127.0.0.1:${announced.port}`)
      }
    })
    child.stderr.on('data', (chunk) => (output += chunk))
    child.once('exit', (code) => reject(new Error(`server exited with ${code}:\n${output}`)))
  })
  return {
    url,
    root,
    config: join(home, 'c.yaml'),
    /** Calls the API from outside any page (no X-Request-ID: the notice goes to every page). */
    async api(path, body) {
      const res = await fetch(url + path, body === undefined ? {} : {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      })
      return res.json()
    },
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r))
        child.kill('SIGKILL')
        await gone
      }
      rmSync(base, { recursive: true, force: true })
    },
  }
}

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

/** A browser with a fresh profile; `phone` emulates a phone (touch layout). */
export async function openBrowser({ phone = false, ...options } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'corvane-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    acceptDownloads: true,
    viewport: { width: 1400, height: 900 },
    ...(phone ? devices['Pixel 5'] : {}),
    ...options,
  })
  context.setDefaultTimeout(10000)
  return {
    context,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** Keeps a picture of the page for a person to look at; not part of any assertion. */
export async function snap(page, name) {
  await page.screenshot({ path: join(artifacts, `${name}.png`) })
}

/** The row of the desktop table that shows `name`. */
export function row(page, name) {
  return page.locator('.n-data-table-tr', { has: page.locator('.table-name .name', { hasText: new RegExp(`^${escapeRe(name)}$`) }) })
}

export function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** Names shown in the desktop table, in order. */
export async function shownNames(page) {
  return page.locator('.table-name .name').allTextContents()
}

/** Hovers a row and presses one of its round buttons by its tooltip text. */
export async function rowAction(page, name, tip) {
  const r = row(page, name)
  await r.hover()
  await r.getByRole('button', { name: tip, exact: true }).click()
}
