// Draws the client's pictures: twelve avatars for the shared text list and the favicon.
// They are simple geometric designs made here, so the build needs no outside artwork.
import { mkdirSync, writeFileSync } from 'node:fs'
import { deflateSync, crc32 } from 'node:zlib'
import { fileURLToPath } from 'node:url'
import jpeg from 'jpeg-js'

const root = fileURLToPath(new URL('..', import.meta.url))

function hsl(h, s, l) {
  const k = (n) => (n + h / 30) % 12
  const a = s * Math.min(l, 1 - l)
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1))
  return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)]
}

// shade(x, y) -> [r, g, b, a] in 0..255, x and y in 0..1
function render(size, shade) {
  const px = Buffer.alloc(size * size * 4)
  const ss = 3 // supersampling keeps the edges smooth
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const acc = [0, 0, 0, 0]
      for (let sy = 0; sy < ss; sy++)
        for (let sx = 0; sx < ss; sx++) {
          const c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
          for (let i = 0; i < 4; i++) acc[i] += c[i]
        }
      for (let i = 0; i < 4; i++) px[(y * size + x) * 4 + i] = Math.round(acc[i] / (ss * ss))
    }
  return px
}

function avatar(i) {
  const base = (i * 137) % 360
  const bg = hsl(base, 0.55, 0.8)
  const fg = hsl((base + 180) % 360, 0.6, 0.45)
  const mid = hsl((base + 60) % 360, 0.65, 0.6)
  const kind = i % 4
  return (x, y) => {
    const dx = x - 0.5, dy = y - 0.5
    const r = Math.hypot(dx, dy)
    let c = bg
    if (kind === 0) c = r < 0.36 ? (r < 0.2 ? fg : mid) : bg
    else if (kind === 1) c = Math.abs(dx) < 0.26 && Math.abs(dy) < 0.26 ? (dx * dy > 0 ? fg : mid) : bg
    else if (kind === 2) c = y > 0.22 && y < 0.8 && Math.abs(dx) < (y - 0.22) * 0.55 ? fg : r < 0.45 && y > 0.8 ? mid : bg
    else c = Math.floor((x + y) * 6) % 2 === 0 ? (r < 0.42 ? mid : bg) : r < 0.42 ? fg : bg
    return [...c, 255]
  }
}

function png(size, rgba) {
  const rows = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4)
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(body))
    return Buffer.concat([len, body, crc])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(size, 0)
  ihdr.writeUInt32BE(size, 4)
  ihdr.set([8, 6, 0, 0, 0], 8)
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length)
  head.writeUInt16LE(1, 2)
  head.writeUInt16LE(images.length, 4)
  let offset = head.length
  images.forEach(({ size, data }, k) => {
    const e = 6 + 16 * k
    head[e] = size % 256
    head[e + 1] = size % 256
    head.writeUInt16LE(1, e + 4)
    head.writeUInt16LE(32, e + 6)
    head.writeUInt32LE(data.length, e + 8)
    head.writeUInt32LE(offset, e + 12)
    offset += data.length
  })
  return Buffer.concat([head, ...images.map((i) => i.data)])
}

// a blue rounded tile with a white folder and an arrow through it
function favicon(x, y) {
  const inTile = Math.max(Math.abs(x - 0.5) - 0.36, Math.abs(y - 0.5) - 0.36, 0) < 0.12
  if (!inTile) return [0, 0, 0, 0]
  const folder = (x > 0.2 && x < 0.8 && y > 0.34 && y < 0.76) || (x > 0.2 && x < 0.46 && y > 0.26 && y <= 0.34)
  const arrow = (Math.abs(y - 0.55) < 0.05 && x > 0.32 && x < 0.6) || (x >= 0.56 && x < 0.7 && Math.abs(y - 0.55) < 0.7 - x)
  if (folder && !arrow) return [255, 255, 255, 255]
  return [32, 128, 240, 255]
}

mkdirSync(`${root}src/assets/avatars`, { recursive: true })
for (let i = 1; i <= 12; i++) {
  const size = 96
  const { data } = jpeg.encode({ data: render(size, avatar(i)), width: size, height: size }, 90)
  writeFileSync(`${root}src/assets/avatars/${i}.jpg`, data)
}
mkdirSync(`${root}public`, { recursive: true })
writeFileSync(`${root}public/favicon.ico`, ico([16, 32, 48].map((size) => ({ size, data: png(size, render(size, favicon)) }))))
