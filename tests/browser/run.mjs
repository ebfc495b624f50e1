// Entry point for ctest: runs every browser spec with node's test runner, one file at a
// time (each starts its own server and browser), and fails when any test fails.
import { run } from 'node:test'
import { spec } from 'node:test/reporters'
import { readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const only = process.argv.slice(2)
const files = readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .map((f) => join(here, f))

let failed = false
const stream = run({ files, concurrency: 1, timeout: 240000 })
stream.on('test:fail', () => {
  failed = true
})
stream.on('end', () => {
  process.exitCode = failed ? 1 : 0
})
stream.compose(spec).pipe(process.stdout)
