// Shared by the engine's browser tests and its benchmark: builds the test page, serves it with
// synthetic pictures on 127.0.0.1 and starts headless Chromium with SwiftShader WebGL.
import { spawnSync } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import { DISABLED_FEATURES } from '../../tests/e2e/chromium_features.mjs'

export const frontendDir = fileURLToPath(new URL('..', import.meta.url))
const require = createRequire(join(frontendDir, 'package.json'))

// LUMIVORA_ENGINE_TEST_PAGE names a page built once for several test files (CTest builds it
// before them); it is theirs to share, not to remove. `engineOf` names another checkout whose
// engine the page is built with, to compare it with this one on the same page.
export function buildTestPage({ engineOf = '' } = {}) {
  const prebuilt = process.env.LUMIVORA_ENGINE_TEST_PAGE
  if (!engineOf && prebuilt && existsSync(join(prebuilt, 'index.html'))) return { outDir: prebuilt, dispose: () => {} }
  const frontend = engineOf ? join(engineOf, 'frontend') : frontendDir
  // the page's sources sit beside the engine they import as ../src/engine
  const pageDir = engineOf ? mkdtempSync(join(frontend, '.engine-page-')) : join(frontendDir, 'engine-test')
  if (engineOf) cpSync(join(frontendDir, 'engine-test'), pageDir, { recursive: true })
  const outDir = mkdtempSync(join(tmpdir(), 'lumivora-engine-page-'))
  const vite = join(frontendDir, 'node_modules', '.bin', 'vite')
  const run = spawnSync(vite, ['build', '--config', join(pageDir, 'vite.config.mjs'), '--outDir', outDir], {
    cwd: frontend,
    encoding: 'utf8',
  })
  if (engineOf) rmSync(pageDir, { recursive: true, force: true })
  if (run.status !== 0) throw new Error('building the engine test page failed:\n' + run.stdout + run.stderr)
  return { outDir, dispose: () => rmSync(outDir, { recursive: true, force: true }) }
}

// ---- synthetic pictures --------------------------------------------------------------------

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

/** RGB PNG from a per-pixel colour function. */
export function encodePng(width, height, colourAt) {
  const raw = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1)
    raw[row] = 0
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colourAt(x, y)
      raw[row + 1 + x * 3] = r
      raw[row + 2 + x * 3] = g
      raw[row + 3 + x * 3] = b
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/**
 * Equirectangular grid of 30-degree cells: red tells the yaw cell (0..11 from yaw -180),
 * green the pitch cell (0..5 from straight up), blue alternates like a chequerboard.
 */
export function gridColour(yaw, pitch) {
  const col = Math.min(11, Math.max(0, Math.floor((yaw + 180) / 30)))
  const row = Math.min(5, Math.max(0, Math.floor((pitch + 90) / 30)))
  return [20 + 20 * col, 40 + 40 * row, (col + row) % 2 ? 90 : 200]
}

/** Red and green climb one step per texel across and down, in runs of 64; blue checks 16 texels. */
export const rampColour = (x, y) => [(x % 64) * 4, (y % 64) * 4, ((x >> 4) + (y >> 4)) % 2 ? 230 : 30]

export function equirectGrid(width, height) {
  return encodePng(width, height, (x, y) =>
    gridColour(((x + 0.5) / width) * 360 - 180, ((y + 0.5) / height) * 180 - 90),
  )
}

export const CUBE_FACES = ['f', 'r', 'b', 'l', 'u', 'd']
/** Tile colour: red tells the level, green the face, blue the tile within the face. */
export function tileColour(face, level, row, column) {
  return [40 + 50 * level, 20 + 40 * CUBE_FACES.indexOf(face), 40 + ((row * 5 + column * 3) % 8) * 25]
}

// ---- server --------------------------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

/**
 * Serves the built page and pictures made on request:
 *   /img/grid.png?w=&h=        the equirectangular grid
 *   /img/ramps.png?w=&h=       ramps that step every texel, to show sub-texel shifts
 *   /img/solid.png?c=rrggbb    a 256 x 128 picture of one colour
 *   /img/cube/<face>/<level>/<row>_<column>.png?tile=&levels=a,b,c   one tile (level and indices from 1)
 *   /img/strip.png?edge=&dir=v|h   a cube preview strip, faces l f r b u d
 * Any picture takes ?delay=ms; every picture request is recorded in `requests`.
 */
export async function startServer(root) {
  const requests = []
  const cache = new Map()
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    if (url.pathname.startsWith('/img/')) {
      requests.push(url.pathname + url.search)
      const delay = Number(url.searchParams.get('delay') ?? 0)
      if (delay > 0) await new Promise((r) => setTimeout(r, delay))
      const body = picture(url, cache)
      if (!body) {
        res.writeHead(404, { 'Content-Type': 'text/plain' })
        res.end('no such picture')
        return
      }
      res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' })
      res.end(body)
      return
    }
    const path = normalize(join(root, url.pathname === '/' ? 'index.html' : url.pathname))
    if (!path.startsWith(root) || !existsSync(path)) {
      res.writeHead(404)
      res.end()
      return
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' })
    res.end(readFileSync(path))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

function picture(url, cache) {
  const key =
    url.pathname + '?' + ['w', 'h', 'c', 'tile', 'levels', 'edge', 'dir'].map((k) => url.searchParams.get(k)).join(',')
  if (cache.has(key)) return cache.get(key)
  let body = null
  if (url.pathname === '/img/grid.png') {
    body = equirectGrid(Number(url.searchParams.get('w') ?? 2048), Number(url.searchParams.get('h') ?? 1024))
  } else if (url.pathname === '/img/ramps.png') {
    body = encodePng(Number(url.searchParams.get('w') ?? 2048), Number(url.searchParams.get('h') ?? 1024), rampColour)
  } else if (url.pathname === '/img/solid.png') {
    const c = url.searchParams.get('c') ?? '000000'
    const rgb = [0, 2, 4].map((i) => parseInt(c.slice(i, i + 2), 16))
    body = encodePng(256, 128, () => rgb)
  } else if (url.pathname === '/img/strip.png') {
    // the six cube faces of a preview in the order l, f, r, b, u, d, one colour each
    const edge = Number(url.searchParams.get('edge') ?? 64)
    const vertical = url.searchParams.get('dir') !== 'h'
    const order = ['l', 'f', 'r', 'b', 'u', 'd']
    body = vertical
      ? encodePng(edge, edge * 6, (x, y) => tileColour(order[Math.floor(y / edge)], 4, 0, 0))
      : encodePng(edge * 6, edge, (x) => tileColour(order[Math.floor(x / edge)], 4, 0, 0))
  } else {
    const m = /^\/img\/cube\/([frblud])\/(\d+)\/(\d+)_(\d+)\.png$/.exec(url.pathname)
    if (m) {
      const [face, level, row, column] = [m[1], Number(m[2]) - 1, Number(m[3]) - 1, Number(m[4]) - 1]
      const tile = Number(url.searchParams.get('tile') ?? 256)
      const levels = (url.searchParams.get('levels') ?? '512,1024').split(',').map(Number)
      const size = levels[level]
      const w = Math.min(tile, size - column * tile)
      const h = Math.min(tile, size - row * tile)
      if (size && w > 0 && h > 0) body = encodePng(w, h, () => tileColour(face, level, row, column))
    }
  }
  cache.set(key, body)
  return body
}

// ---- browser -------------------------------------------------------------------------------

// Screenshots for a person to look at are taken only when ENGINE_TEST_SHOTS names their folder:
// each one redraws and encodes the whole page, and no test reads them.
export const ENGINE_SHOTS = process.env.ENGINE_TEST_SHOTS ?? ''

export async function engineShot(page, name) {
  if (!ENGINE_SHOTS) return
  mkdirSync(ENGINE_SHOTS, { recursive: true })
  await page.screenshot({ path: join(ENGINE_SHOTS, name + '.png') })
}

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  DISABLED_FEATURES,
]
// Mesa's software renderer runs mediump at 16 bits, as many real GPUs do; SwiftShader runs it at 32.
const LLVMPIPE_FLAGS = [
  ...CHROMIUM_FLAGS.filter((flag) => !/swiftshader/.test(flag)),
  '--use-gl=angle',
  '--use-angle=gl-egl',
  '--ignore-gpu-blocklist',
]

// `compositing: 'software'` keeps WebGL on SwiftShader but composites the page in software, at
// about a third of the processor time a frame; the page's own elements then rasterize slightly
// differently, so a page whose screenshots show them keeps SwiftShader for both.
function chromiumFlags(renderer, compositing) {
  if (renderer === 'llvmpipe') return LLVMPIPE_FLAGS
  return compositing === 'software' ? [...CHROMIUM_FLAGS, '--disable-gpu'] : CHROMIUM_FLAGS
}

export async function launchChromium({
  width = 960,
  height = 540,
  renderer = 'swiftshader',
  compositing = 'swiftshader',
} = {}) {
  const { chromium } = require('playwright-core')
  const profile = mkdtempSync(join(tmpdir(), 'lumivora-engine-chromium-'))
  const executablePath = existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium' : '/usr/bin/chromium'
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: chromiumFlags(renderer, compositing),
    viewport: { width, height },
    deviceScaleFactor: 1,
  })
  const page = context.pages()[0] ?? (await context.newPage())
  return {
    context,
    page,
    profile,
    close: async () => {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/**
 * The built test page served and open in Chromium, for a test file's `before`; `close` for its
 * `after`.
 */
export async function openEngineTestPage({ width = 960, height = 540, compositing } = {}) {
  const built = buildTestPage()
  const server = await startServer(built.outDir)
  const browser = await launchChromium({ width, height, compositing })
  const page = browser.page
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(`${server.origin}/index.html`)
  await page.waitForFunction(() => document.title === 'engine test page ready')
  return {
    page,
    server,
    close: async () => {
      await browser.close()
      await server.close()
      built.dispose()
    },
  }
}
