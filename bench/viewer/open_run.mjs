// Time from Shift+Right to the next 8192 x 4096 panorama's first drawn frame and to its full
// quality, in the real program: headless Chromium (SwiftShader) and the program's own WebKitGTK
// window under Xvfb (Mesa). Not a test: it prints a table. Run it with LUMIVORA_PROGRAM naming
// another build to compare two builds at the same minute.
//
//   node bench/viewer/open_run.mjs [--steps 4] [--no-chromium] [--no-webkit]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { openPage, startProgram } from '../../tests/e2e/harness.mjs'
import { pattern } from '../../tests/e2e/library_fixture.mjs'
import { hasXvfb, runInWindow } from '../../tests/e2e/screens/webkit_window.mjs'
import { args, option } from './options.mjs'

const steps = Number(option('steps', 4))
const SIZE = [1280, 800]
const EVENT = 'check:open-run'
const SOURCES = ['testsrc2', 'testsrc', 'smptebars', 'rgbtestsrc']

function makeFolder(work) {
  const folder = join(work, 'Big')
  mkdirSync(folder)
  SOURCES.forEach((source, i) => pattern(join(folder, `big-${i}.jpg`), 8192, 4096, source))
  return folder
}

// In the page: opens the first photo, then steps with Shift+Right; for each step the time to the
// first frame (the frame after the stage's pictures of the new photo were uploaded: the reduced
// copy where there is one) and to the full-quality frame (the stage ready, and its next frame).
const SCRIPT = (report) => `(async () => {
  const report = ${report};
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms, what) => { const end = performance.now() + ms; while (!test()) { if (performance.now() > end) throw new Error('timed out: ' + what); await sleep(20) } };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const status = () => document.querySelector('[data-stage-status]')?.dataset.stageStatus;
  const uploads = [];
  for (const proto of [WebGLRenderingContext.prototype, window.WebGL2RenderingContext?.prototype].filter(Boolean)) {
    const real = proto.texImage2D;
    proto.texImage2D = function (...a) {
      const out = real.apply(this, a);
      const source = a.at(-1);
      if (a.length >= 6 && source && typeof source === 'object' && !ArrayBuffer.isView(source)) uploads.push(performance.now());
      return out;
    };
  }
  // the first frame: the frame after the second picture upload since the start (each picture is cut in two)
  const watchFirst = (start) => new Promise((resolve) => {
    const tick = () => uploads.filter((t) => t >= start).length >= 2 ? frame().then(resolve) : requestAnimationFrame(tick);
    requestAnimationFrame(tick);
  });
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text));
  const card = () => document.querySelector('.photo-card');
  try {
    await until(() => button('Add Folder'), 60000, 'library');
    button('Add Folder').click();
    await until(() => document.querySelectorAll('.photo-card').length >= ${SOURCES.length}, 300000, 'the cards');
    card().click();
    await until(() => status() === 'ready', 600000, 'the first photo');
    const results = [];
    for (let i = 0; i < ${steps}; i++) {
      const title = document.title;
      await sleep(1000);
      const start = performance.now();
      const first = watchFirst(start);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'ArrowLeft' : 'ArrowRight', shiftKey: true, bubbles: true }));
      await until(() => status() !== 'ready', 600000, 'the next photo to start');
      await until(() => document.title !== title && status() === 'ready', 600000, 'the next photo');
      const full = (await frame()) - start;
      results.push({ first: (await first) - start, full });
    }
    report({ results });
  } catch (error) { report({ error: String(error) }) }
})()`

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const line = (name, r) => {
  if (r.error) return `${name.padEnd(34)}error: ${r.error}`
  const f = r.results.map((x) => x.first)
  const q = r.results.map((x) => x.full)
  const all = (v) => v.map((x) => (x / 1000).toFixed(2)).join(' ')
  return `${name.padEnd(34)}${(median(f) / 1000).toFixed(2).padStart(12)}${(median(q) / 1000).toFixed(2).padStart(14)}   first ${all(f)}; full ${all(q)}`
}

async function chromium(work, folder) {
  const answers = join(work, 'dialogs-chromium.txt')
  writeFileSync(answers, `${folder}\n`)
  const program = await startProgram({ home: join(work, 'chromium-home'), env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } })
  try {
    const browser = await openPage(program, { viewport: { width: SIZE[0], height: SIZE[1] } })
    try {
      await browser.page.evaluate(SCRIPT('(data) => { window.__openRun = data }'))
      await browser.page.waitForFunction(() => window.__openRun !== undefined, null, { timeout: 3600000 })
      return await browser.page.evaluate(() => window.__openRun)
    } finally {
      await browser.close()
    }
  } finally {
    await program.stop()
  }
}

async function webkit(work, folder) {
  const answers = join(work, 'dialogs-webkit.txt')
  writeFileSync(answers, `${folder}\n`)
  const script = SCRIPT(`(data) => window.__LUMIVORA__.emit('${EVENT}', data)`)
  return runInWindow({ work, script, answers, event: EVENT, size: SIZE, timeoutMs: 3600000 })
}

const work = mkdtempSync(join(tmpdir(), 'lumivora-open-run-'))
try {
  const folder = makeFolder(work)
  const before = loadavg()
  const rows = []
  if (!args.includes('--no-chromium')) rows.push(['Chromium headless (SwiftShader)', await chromium(work, folder)])
  if (args.includes('--no-webkit')) console.log('WebKitGTK: skipped (--no-webkit)')
  else if (!hasXvfb()) console.log('WebKitGTK: Xvfb missing')
  else rows.push(['WebKitGTK window under Xvfb (Mesa)', await webkit(work, folder)])
  const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
  console.log(`\nShift+Right between 8192 x 4096 panoramas, ${SIZE.join(' x ')}, ${steps} steps (median; all, s)`)
  console.log(`load average before ${load(before)}, after ${load(loadavg())}`)
  console.log(`${'browser'.padEnd(34)}${'first frame'.padStart(12)}${'full quality'.padStart(14)}`)
  for (const [name, result] of rows) console.log(line(name, result))
} finally {
  rmSync(work, { recursive: true, force: true })
}
