// The web process's memory and the stage's picture over rounds of open, edit and close of an
// 8192 x 4096 panorama in the program's own WebKitGTK window under Xvfb. Prints one line per
// round: the web process's resident size (and its ratio to round 2's), the stage's mean luma after
// the editor closed (near 0: a black stage), and what the page holds that can keep pictures.
//
//   node bench/viewer/window_edit_rounds.mjs [rounds=20]
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { FIXTURE_FILES, makeLibrary } from '../../tests/e2e/library_fixture.mjs'
import { hasXvfb, runInWindow } from '../../tests/e2e/screens/webkit_window.mjs'

const ROUNDS = Number(process.argv[2] ?? 20)
const SIZE = [1280, 800]
const EVENT = 'check:edit-rounds'

// In the page: each round opens the photo, edits it (Auto, then undone), shows the markup tool,
// cancels, and goes back to the library; the host measures after each close.
const SCRIPT = `(async () => {
  const emit = (data) => window.__LUMIVORA__.emit('${EVENT}', data);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms, what) => { const end = performance.now() + ms; while (!test()) { if (performance.now() > end) throw new Error('timed out: ' + what); await sleep(100) } };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text) || b.getAttribute('aria-label') === text);
  const card = () => [...document.querySelectorAll('.photo-card')].find((c) => c.textContent.includes(${JSON.stringify(FIXTURE_FILES.sphere)}));
  const status = () => document.querySelector('[data-stage-status]')?.dataset.stageStatus;
  const rect = () => { const r = document.querySelector('[data-stage-status]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height } };
  // What the page holds that can keep decoded pictures: object URLs and bitmaps not yet let go.
  const createUrl = URL.createObjectURL, revokeUrl = URL.revokeObjectURL;
  const urls = new Set();
  URL.createObjectURL = (blob) => { const url = createUrl(blob); urls.add(url); return url };
  URL.revokeObjectURL = (url) => { urls.delete(url); revokeUrl(url) };
  const bitmaps = new Set();
  const makeBitmap = window.createImageBitmap, closeBitmap = ImageBitmap.prototype.close;
  window.createImageBitmap = (...args) => makeBitmap(...args).then((b) => { bitmaps.add(b); return b });
  ImageBitmap.prototype.close = function () { bitmaps.delete(this); return closeBitmap.call(this) };
  // The engine's warnings since the last round: why a stage fell back, if it did.
  const warnings = [];
  const warn = console.warn.bind(console);
  console.warn = (...args) => { warnings.push(args.map(String).join(' ').slice(0, 300)); warn(...args) };
  const holders = () => {
    const images = [...document.images].filter((i) => i.currentSrc || i.src);
    const canvases = [...document.querySelectorAll('canvas')];
    const backgrounds = [...document.querySelectorAll('*')].filter((e) => getComputedStyle(e).backgroundImage.includes('url('));
    return {
      images: images.length,
      imageMP: Math.round(images.reduce((t, i) => t + i.naturalWidth * i.naturalHeight, 0) / 1e5) / 10,
      canvases: canvases.length,
      canvasMP: Math.round(canvases.reduce((t, c) => t + c.width * c.height, 0) / 1e5) / 10,
      backgrounds: backgrounds.length,
      objectUrls: urls.size,
      bitmaps: [...bitmaps].filter((b) => b.width > 0).length,
      warnings: warnings.splice(0),
    };
  };
  try {
    await until(() => button('Add Folder'), 60000, 'library');
    button('Add Folder').click();
    await until(card, 120000, 'the photo card');
    for (let round = 1; round <= ${ROUNDS}; round++) {
      card().click();
      await until(() => status() === 'ready' || status() === 'fallback', 180000, 'the photo');
      button('Edit photo').click();
      await until(() => button('Auto'), 60000, 'the editor');
      button('Auto').click();
      await sleep(500);
      await until(() => !document.querySelector('.auto-overlay'), 180000, 'Auto');
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
      await sleep(1500);
      [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Markup'))?.click();
      await sleep(1500);
      button('Cancel').click();
      await sleep(800);
      button('Discard')?.click();
      await until(() => !document.querySelector('.edit-panel') && (status() === 'ready' || status() === 'fallback'), 180000, 'the closed editor');
      // The stage loads the photo's own picture again after the editor: measured once it is in.
      await until(() => document.querySelector('[data-source-state]')?.dataset.sourceState === 'shown', 180000, 'the photo shown');
      await sleep(2000);
      emit({ name: 'round', round, status: status(), rect: rect(), holders: holders() });
      await sleep(1500);
      location.hash = '#/library';
      await until(card, 60000, 'the library');
    }
    emit({ name: 'done' });
  } catch (error) { emit({ name: 'done', error: String(error) }) }
})()`

/** Resident megabytes of the web processes whose environment names this run's home. */
function webProcessMegabytes(home) {
  let total = 0
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').includes(home)) continue
      total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
    } catch {
      // the process ended meanwhile
    }
  }
  return Math.round(total)
}

/** Mean luma of the middle of a screen rectangle, grabbed from the X screen. */
function stageLuma(display, rect) {
  const grab = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', SIZE.join('x'),
    '-i', `${display}+0,0`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 26 })
  let total = 0
  let count = 0
  for (let y = Math.round(rect.top + rect.height * 0.3); y < rect.top + rect.height * 0.7; y += 4)
    for (let x = Math.round(rect.left + rect.width * 0.2); x < rect.left + rect.width * 0.6; x += 4) {
      total += grab.stdout[y * SIZE[0] + x]
      count += 1
    }
  return count ? total / count : NaN
}

if (!hasXvfb()) {
  console.log('Xvfb missing')
  process.exit(0)
}
const work = mkdtempSync(join(tmpdir(), 'lumivora-edit-rounds-'))
try {
  const library = makeLibrary(join(work, 'Panoramas'), { panoramaWidth: 8192, video: false })
  const answers = join(work, 'dialogs.txt')
  writeFileSync(answers, `${library}\n`)
  let reference = 0
  const report = await runInWindow({
    work, script: SCRIPT, answers, event: EVENT, size: SIZE, timeoutMs: 3600000,
    onEvent: (r, display) => {
      if (r.name === 'round') {
        const megabytes = webProcessMegabytes(work)
        // The reference is the same run's second round, once the first session's one-off costs are in.
        if (r.round === 2) reference = megabytes
        const ofRound2 = reference ? Math.round((megabytes / reference) * 100) / 100 : null
        const luma = () => Math.round(stageLuma(display, r.rect) * 10) / 10
        const first = luma()
        // a black stage grabbed again a moment later: black for good, or a passing frame
        const again = first < 5 ? (spawnSync('sleep', ['1']), luma()) : undefined
        console.log(JSON.stringify({ round: r.round, webProcessMB: megabytes, ofRound2, stageLuma: first, stageLumaAgain: again, stage: r.status, ...r.holders }))
      }
      return r.name === 'done'
    },
  })
  if (report.error) console.log(report.error)
} finally {
  rmSync(work, { recursive: true, force: true })
}
