// Frames per second of a full-window view of an 8192 x 4096 picture while turning, against an
// empty WebGL clear loop in the same run: headless Chromium (SwiftShader), and WebKitGTK under
// Xvfb when python3-gi, WebKit2 4.1 and Xvfb are there. Not a test: it prints a table.
// Each turn runs the clear loop and then the viewer, so both see the same machine load; the
// table gives the medians over the turns and the load averages before and after. --hotspots
// keeps outlined, half-filled polygon hotspots in view, whose edges are drawn smoothed.
//
//   node bench/viewer/run.mjs [--turns 5] [--seconds 8] [--width 1280] [--height 720] [--hotspots] [--no-chromium] [--no-webkit]
import { spawn, spawnSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { loadavg } from 'node:os'
import { fileURLToPath } from 'node:url'
import { buildTestPage, launchChromium, startServer } from '../../frontend/engine-test/harness.mjs'
import { args, option } from './options.mjs'

const turns = Math.max(1, Number(option('turns', 5)))
const seconds = Number(option('seconds', 8))
const width = Number(option('width', 1280))
const height = Number(option('height', 720))
const hotspots = args.includes('--hotspots')
const PICTURE = '/img/grid.png?w=8192&h=4096'

const benchUrl = (origin, mode) =>
  `${origin}/index.html?bench=${mode}&seconds=${seconds}&picture=${encodeURIComponent(PICTURE)}${hotspots ? '&hotspots=1' : ''}`

async function chromiumTurn(page, origin) {
  const results = {}
  for (const mode of ['clear', 'viewer']) {
    await page.goto(benchUrl(origin, mode))
    await page.waitForFunction(() => document.title.startsWith('bench-result:'), null, { timeout: 240000 })
    results[mode] = JSON.parse((await page.title()).slice('bench-result:'.length))
  }
  return results
}

async function chromiumRun(origin) {
  const browser = await launchChromium({ width, height })
  try {
    const results = []
    for (let i = 0; i < turns; i++) results.push(await chromiumTurn(browser.page, origin))
    return results
  } finally {
    await browser.close()
  }
}

function webkitAvailable() {
  if (args.includes('--no-webkit')) return 'skipped (--no-webkit)'
  if (!existsSync('/usr/bin/Xvfb')) return 'Xvfb missing'
  const probe = spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1'); from gi.repository import WebKit2"])
  return probe.status === 0 ? null : 'python3-gi with WebKit2 4.1 missing'
}

async function webkitRun(origin) {
  const display = ':' + (90 + Math.floor(Math.random() * 9))
  const xvfb = spawn('/usr/bin/Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' })
  await new Promise((r) => setTimeout(r, 800))
  try {
    const results = []
    for (let i = 0; i < turns; i++) results.push(await webkitTurn(origin, display))
    return results
  } finally {
    xvfb.kill()
  }
}

async function webkitTurn(origin, display) {
  const results = {}
  for (const mode of ['clear', 'viewer']) {
    const url = benchUrl(origin, mode)
    const script = fileURLToPath(new URL('webkit_bench.py', import.meta.url))
    // asynchronous, so this process keeps serving the page meanwhile
    const run = await new Promise((resolve) => {
      const child = spawn('/usr/bin/python3', [script, url, String(width), String(height)], {
        env: { ...process.env, DISPLAY: display },
      })
      let stdout = ''
      let stderr = ''
      child.stdout.on('data', (d) => (stdout += d))
      child.stderr.on('data', (d) => (stderr += d))
      child.on('close', () => resolve({ stdout, stderr }))
    })
    const line = run.stdout.split('\n').find((l) => l.startsWith('bench-result:'))
    results[mode] = line ? JSON.parse(line.slice('bench-result:'.length)) : { error: (run.stderr || 'no result').trim().slice(-300) }
  }
  return results
}

function median(values) {
  const v = values.filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b)
  if (!v.length) return null
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2
}

/** Median clear and viewer frame rates, and the median of each turn's own ratio. */
function summary(turnResults) {
  const ratios = turnResults.map((r) => (r.clear?.fps && r.viewer?.fps ? r.viewer.fps / r.clear.fps : null))
  const error = turnResults.map((r) => r.clear?.error ?? r.viewer?.error).find(Boolean)
  return {
    clear: median(turnResults.map((r) => r.clear?.fps)),
    viewer: median(turnResults.map((r) => r.viewer?.fps)),
    ratio: median(ratios),
    spread: ratios.filter((x) => x !== null).map((x) => x.toFixed(2)).join(' '),
    error,
  }
}

const page = buildTestPage()
const server = await startServer(page.outDir)
try {
  const loadBefore = loadavg()
  const rows = []
  if (!args.includes('--no-chromium')) rows.push(['Chromium headless (SwiftShader)', await chromiumRun(server.origin)])
  const missing = webkitAvailable()
  if (missing) console.log(`WebKitGTK: ${missing}`)
  else rows.push(['WebKitGTK 4.1 under Xvfb (Mesa)', await webkitRun(server.origin)])
  const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
  const overlays = hotspots ? ' with polygon hotspots in view' : ''
  console.log(`\nfull-window ${width} x ${height}, 8192 x 4096 picture${overlays} turning 0.75 degrees per frame, ${seconds} s per run, ${turns} turns`)
  console.log(`load average before ${load(loadBefore)}, after ${load(loadavg())}\n`)
  console.log('browser                            clear loop fps   viewer fps   viewer / clear   per turn')
  for (const [name, turnResults] of rows) {
    const r = summary(turnResults)
    const fmt = (v) => (typeof v === 'number' ? v.toFixed(1) : 'error: ' + r.error)
    const ratio = r.ratio === null ? '-' : r.ratio.toFixed(2)
    console.log(`${name.padEnd(35)}${fmt(r.clear).padStart(14)}${fmt(r.viewer).padStart(13)}${ratio.padStart(17)}   ${r.spread}`)
  }
} finally {
  await server.close()
  page.dispose()
}
