// Draws the program icon (a rounded square with an "M") as PNG files; run once when the icon changes.
import { deflateSync } from 'node:zlib'
import { writeFileSync } from 'node:fs'

function crc32(buf) {
  let c, crc = 0xffffffff
  for (const b of buf) {
    c = (crc ^ b) & 0xff
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    crc = (crc >>> 8) ^ c
  }
  return (crc ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length)
  const td = Buffer.concat([Buffer.from(type), data])
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td))
  return Buffer.concat([len, td, crc])
}
function icon(size) {
  const px = Buffer.alloc(size * (size * 4 + 1))
  const r = size * 0.22, m = size * 0.03
  const inRounded = (x, y) => {
    const lo = m + r, hi = size - m - r
    const cx = Math.min(Math.max(x, lo), hi), cy = Math.min(Math.max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= m && y >= m && x <= size - m && y <= size - m
  }
  // "M" as four thick strokes.
  const s = size / 512, w = 56 * s
  const segs = [[150, 370, 150, 150], [150, 150, 256, 290], [256, 290, 362, 150], [362, 150, 362, 370]]
    .map((p) => p.map((v) => v * s))
  const near = (x, y) => segs.some(([x1, y1, x2, y2]) => {
    const dx = x2 - x1, dy = y2 - y1
    const t = Math.max(0, Math.min(1, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    return (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= (w / 2) ** 2
  })
  for (let y = 0; y < size; y++) {
    px[y * (size * 4 + 1)] = 0
    for (let x = 0; x < size; x++) {
      const o = y * (size * 4 + 1) + 1 + x * 4
      if (!inRounded(x + 0.5, y + 0.5)) continue
      const t = (x + y) / (2 * size)
      const [cr, cg, cb] = near(x + 0.5, y + 0.5) ? [255, 255, 255] : [Math.round(102 + 16 * t), Math.round(126 - 51 * t), Math.round(234 - 72 * t)]
      px[o] = cr; px[o + 1] = cg; px[o + 2] = cb; px[o + 3] = 255
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4); ihdr[8] = 8; ihdr[9] = 6
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(px, { level: 9 })), chunk('IEND', Buffer.alloc(0))])
}
writeFileSync(new URL('../ui/public/favicon.png', import.meta.url), icon(192))
writeFileSync(new URL('../ui/public/icons/icon-512.png', import.meta.url), icon(512))
