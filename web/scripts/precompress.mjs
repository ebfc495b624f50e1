// Writes a gzip twin beside every compressible asset of the build; the server sends the
// twin to browsers that accept gzip, so nothing is compressed per request.
import { readdirSync, readFileSync, writeFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync, constants } from 'node:zlib'
import { fileURLToPath } from 'node:url'

const dist = fileURLToPath(new URL('../dist', import.meta.url))
const compressible = /\.(js|css|html|svg|json|ico|txt|map)$/

function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) walk(path)
    else if (compressible.test(name) && name !== 'index.html') {
      const raw = readFileSync(path)
      const gz = gzipSync(raw, { level: constants.Z_BEST_COMPRESSION })
      if (gz.length < raw.length) writeFileSync(`${path}.gz`, gz)
    }
  }
}
walk(dist)
