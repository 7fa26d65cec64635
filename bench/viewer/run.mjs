// Frames per second of a full-window view of an 8192 x 4096 picture while turning, against an
// empty WebGL clear loop in the same run: headless Chromium (SwiftShader), and WebKitGTK under
// Xvfb when python3-gi, WebKit2 4.1 and Xvfb are there. Not a test: it prints a table.
//
//   node bench/viewer/run.mjs [--seconds 8] [--width 1280] [--height 720] [--no-webkit]
import { spawn, spawnSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { buildTestPage, launchChromium, startServer } from '../../frontend/engine-test/harness.mjs'
import { args, option } from './options.mjs'

const seconds = Number(option('seconds', 8))
const width = Number(option('width', 1280))
const height = Number(option('height', 720))
const PICTURE = '/img/grid.png?w=8192&h=4096'

async function chromiumRun(origin) {
  const browser = await launchChromium({ width, height })
  try {
    const results = {}
    for (const mode of ['clear', 'viewer']) {
      await browser.page.goto(`${origin}/index.html?bench=${mode}&seconds=${seconds}&picture=${encodeURIComponent(PICTURE)}`)
      await browser.page.waitForFunction(() => document.title.startsWith('bench-result:'), null, { timeout: 240000 })
      results[mode] = JSON.parse((await browser.page.title()).slice('bench-result:'.length))
    }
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
    const results = {}
    for (const mode of ['clear', 'viewer']) {
      const url = `${origin}/index.html?bench=${mode}&seconds=${seconds}&picture=${encodeURIComponent(PICTURE)}`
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
  } finally {
    xvfb.kill()
  }
}

const page = buildTestPage()
const server = await startServer(page.outDir)
try {
  const rows = []
  const chromium = await chromiumRun(server.origin)
  rows.push(['Chromium headless (SwiftShader)', chromium])
  const missing = webkitAvailable()
  if (missing) console.log(`WebKitGTK: ${missing}`)
  else rows.push(['WebKitGTK 4.1 under Xvfb (Mesa)', await webkitRun(server.origin)])
  console.log(`\nfull-window ${width} x ${height}, 8192 x 4096 picture turning 0.75 degrees per frame, ${seconds} s per run\n`)
  console.log('browser                            clear loop fps   viewer fps   viewer / clear')
  for (const [name, r] of rows) {
    const clear = r.clear?.fps
    const viewer = r.viewer?.fps
    const ratio = clear && viewer ? (viewer / clear).toFixed(2) : '-'
    const fmt = (v, e) => (typeof v === 'number' ? v.toFixed(1) : 'error: ' + e)
    console.log(`${name.padEnd(35)}${fmt(clear, r.clear?.error).padStart(14)}${fmt(viewer, r.viewer?.error).padStart(13)}${String(ratio).padStart(17)}`)
  }
} finally {
  await server.close()
  page.dispose()
}
