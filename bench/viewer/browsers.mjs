// Runs benchmark pages of the engine test page in headless Chromium (SwiftShader) and in a
// WebKitGTK window under Xvfb, reading each page's "bench-result:" title. Each result also
// gets `cpuMs`: the processor time the browser's processes spent a counted frame, a cost that
// depends less on the machine's other load than the frame rate does.
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { fileURLToPath } from 'node:url'
import { launchChromium } from '../../frontend/engine-test/harness.mjs'
import { args } from './options.mjs'

const TICK_MS = 10 // /proc counts processor time in hundredths of a second

function processes() {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')
      found.push({ pid: Number(entry), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), cmdline })
    } catch {
      // gone meanwhile
    }
  }
  return found
}

/** Processor time (ms) of a process and all its descendants. */
function treeCpuMs(root) {
  const all = processes()
  const tree = new Set([root])
  for (let grew = true; grew; ) {
    grew = false
    for (const p of all)
      if (!tree.has(p.pid) && tree.has(p.ppid)) {
        tree.add(p.pid)
        grew = true
      }
  }
  return all.filter((p) => tree.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0) * TICK_MS
}

/** The main process of the Chromium that runs with this profile directory. */
function chromiumPid(profile) {
  const main = processes().find(
    (p) => p.cmdline.includes(`--user-data-dir=${profile}`) && !p.cmdline.some((a) => a.startsWith('--type=')),
  )
  return main?.pid ?? 0
}

const withCpu = (result, cpuMs) => (result.frames ? { ...result, cpuMs: cpuMs / result.frames } : result)

/** One turn: every named url in order, in one browser page; {name: result}. */
async function chromiumTurn(page, pid, urls) {
  const results = {}
  for (const [name, url] of Object.entries(urls)) {
    await page.goto(url)
    await page.waitForFunction(() => document.title.startsWith('bench-'), null, { timeout: 240000 })
    const cpu = treeCpuMs(pid)
    await page.waitForFunction(() => document.title.startsWith('bench-result:'), null, { timeout: 240000 })
    const result = JSON.parse((await page.title()).slice('bench-result:'.length))
    results[name] = withCpu(result, treeCpuMs(pid) - cpu)
  }
  return results
}

export async function chromiumRun(urls, { turns, width, height }) {
  const browser = await launchChromium({ width, height })
  try {
    const pid = chromiumPid(browser.profile)
    const results = []
    for (let i = 0; i < turns; i++) results.push(await chromiumTurn(browser.page, pid, urls))
    return results
  } finally {
    await browser.close()
  }
}

/** Why WebKitGTK cannot run here, or null. */
export function webkitMissing() {
  if (args.includes('--no-webkit')) return 'skipped (--no-webkit)'
  if (!existsSync('/usr/bin/Xvfb')) return 'Xvfb missing'
  const probe = spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1'); from gi.repository import WebKit2"])
  return probe.status === 0 ? null : 'python3-gi with WebKit2 4.1 missing'
}

export async function webkitRun(urls, { turns, width, height }) {
  const display = ':' + (90 + Math.floor(Math.random() * 9))
  const xvfb = spawn('/usr/bin/Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' })
  await new Promise((r) => setTimeout(r, 800))
  try {
    const results = []
    for (let i = 0; i < turns; i++) {
      const turn = {}
      for (const [name, url] of Object.entries(urls)) turn[name] = await webkitPage(url, display, width, height)
      results.push(turn)
    }
    return results
  } finally {
    xvfb.kill()
  }
}

async function webkitPage(url, display, width, height) {
  const script = fileURLToPath(new URL('webkit_bench.py', import.meta.url))
  // asynchronous, so this process keeps serving the page meanwhile
  const run = await new Promise((resolve) => {
    const child = spawn('/usr/bin/python3', [script, url, String(width), String(height)], {
      env: { ...process.env, DISPLAY: display },
    })
    let stdout = ''
    let stderr = ''
    let start = null
    let spent = NaN
    child.stdout.on('data', (d) => {
      stdout += d
      if (start === null && stdout.includes('bench-running')) start = treeCpuMs(child.pid)
      if (start !== null && Number.isNaN(spent) && stdout.includes('bench-result:')) spent = treeCpuMs(child.pid) - start
    })
    child.stderr.on('data', (d) => (stderr += d))
    child.on('close', () => resolve({ stdout, stderr, spent }))
  })
  const line = run.stdout.split('\n').find((l) => l.startsWith('bench-result:'))
  if (!line) return { error: (run.stderr || 'no result').trim().slice(-300) }
  return withCpu(JSON.parse(line.slice('bench-result:'.length)), run.spent)
}

export function median(values) {
  const v = values.filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b)
  if (!v.length) return null
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2
}

/**
 * Median frame rate, processor time a frame and the page's own work a frame (where the page
 * times it) of `name`, and the median of its per-turn frame rate ratio to `reference`.
 */
export function summary(turnResults, name, reference = 'clear') {
  const ratios = turnResults.map((r) => (r[reference]?.fps && r[name]?.fps ? r[name].fps / r[reference].fps : null))
  const error = turnResults.map((r) => r[reference]?.error ?? r[name]?.error).find(Boolean)
  return {
    reference: median(turnResults.map((r) => r[reference]?.fps)),
    fps: median(turnResults.map((r) => r[name]?.fps)),
    cpuMs: median(turnResults.map((r) => r[name]?.cpuMs)),
    stepMs: median(turnResults.map((r) => r[name]?.stepMs)),
    ratio: median(ratios),
    spread: ratios.filter((x) => x !== null).map((x) => x.toFixed(2)).join(' '),
    error,
  }
}

/**
 * One printed line of a summary: name, frame rate, processor ms a frame, the page's ms a frame,
 * ratio, per-turn ratios.
 */
export function summaryLine(name, r, nameWidth) {
  const fps = typeof r.fps === 'number' ? r.fps.toFixed(1) : 'error: ' + r.error
  const cpu = r.cpuMs?.toFixed(1) ?? '-'
  const page = r.stepMs?.toFixed(2) ?? '-'
  return `  ${name.padEnd(nameWidth)}${fps.padStart(8)}${cpu.padStart(8)}${page.padStart(8)}${(r.ratio?.toFixed(2) ?? '-').padStart(8)}   ${r.spread}`
}

/**
 * Every turn of the named urls in Chromium and then WebKitGTK (each unless left out or
 * missing): [[browser, turn results]], with the load averages before and after as text.
 */
export async function runBrowsers(urls, size, names = ['Chromium headless (SwiftShader)', 'WebKitGTK 4.1 under Xvfb (Mesa)']) {
  const before = loadavg()
  const rows = []
  if (!args.includes('--no-chromium')) rows.push([names[0], await chromiumRun(urls, size)])
  const missing = webkitMissing()
  if (missing) console.log(`WebKitGTK: ${missing}`)
  else rows.push([names[1], await webkitRun(urls, size)])
  const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
  return { rows, load: `load average before ${load(before)}, after ${load(loadavg())}` }
}
