// Frames per second of the photo viewer turning an 8192 x 4096 panorama in the program's own
// WebKitGTK window under Xvfb (Mesa), with the viewer's own controls over the stage, against an
// empty WebGL clear loop laid over the same window in the same turn. Not a test: it prints a
// table. The view turns by the Right arrow key pressed once a frame; a frame counts when the
// stage drew a new view; each turn also turns it with the controls' backdrop blur left out. Run it
// with LUMIVORA_PROGRAM naming another build to compare two builds.
//
//   node bench/viewer/window_run.mjs [--turns 3] [--seconds 6]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { pattern } from '../../tests/e2e/library_fixture.mjs'
import { hasXvfb, runInWindow } from '../../tests/e2e/screens/webkit_window.mjs'
import { median } from './browsers.mjs'
import { option } from './options.mjs'
import { PAGE_HELPERS } from './page_helpers.mjs'

const turns = Math.max(1, Number(option('turns', 3)))
const seconds = Number(option('seconds', 6))
const SIZE = [1280, 800]
const EVENT = 'check:window-run'

// In the page: opens the panorama, then for each turn counts the frames of a clear loop on a
// canvas over the whole window, and then the frames the viewer draws while the arrow turns it.
const SCRIPT = `(async () => {
  const report = (data) => window.__LUMIVORA__.emit('${EVENT}', data);
  ${PAGE_HELPERS}
  const rate = (frames, ms) => (frames - 1) / (ms / 1000);
  const clearLoop = () => new Promise((resolve) => {
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:2147483647';
    canvas.width = innerWidth;
    canvas.height = innerHeight;
    document.body.appendChild(canvas);
    const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    let frames = 0;
    let start = 0;
    const loop = (t) => {
      start ||= t;
      gl.clearColor((frames++ % 60) / 60, 0.2, 0.4, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      if (t - start < ${seconds * 1000}) requestAnimationFrame(loop);
      else { canvas.remove(); resolve(rate(frames, t - start)) }
    };
    requestAnimationFrame(loop);
  });
  const turning = () => new Promise((resolve) => {
    const stage = document.querySelector('.lumivora-viewer');
    let last = stage.dataset.view;
    let drawn = 0;
    let start = 0;
    const loop = (t) => {
      start ||= t;
      if (stage.dataset.view !== last) { drawn++; last = stage.dataset.view }
      if (t - start >= ${seconds * 1000}) return resolve(rate(drawn + 1, t - start));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  });
  try {
    await until(() => button('Add Folder'), 60000, 'library');
    button('Add Folder').click();
    await until(() => document.querySelector('.photo-card'), 300000, 'the card');
    document.querySelector('.photo-card').click();
    await until(() => status() === 'ready' && document.querySelector('.lumivora-viewer'), 600000, 'the panorama');
    await until(() => document.querySelector('[data-source-state]')?.dataset.sourceState === 'shown', 600000, 'the picture shown');
    await sleep(2000);
    const results = [];
    // the same turning with the controls' backdrop blur left out, to tell what re-blurring the
    // moving stage under them costs the window's compositing each frame
    const unblurred = document.createElement('style');
    unblurred.textContent = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important }';
    const withoutBlur = async () => { document.head.appendChild(unblurred); await sleep(500); const fps = await turning(); unblurred.remove(); return fps };
    for (let i = 0; i < ${turns}; i++) results.push({ clear: await clearLoop(), viewer: await turning(), unblurred: await withoutBlur() });
    report({ results });
  } catch (error) { report({ error: String(error) }) }
})()`

if (!hasXvfb()) {
  console.log('Xvfb missing')
  process.exit(0)
}
const work = mkdtempSync(join(tmpdir(), 'lumivora-window-run-'))
try {
  const folder = join(work, 'Big')
  mkdirSync(folder)
  pattern(join(folder, 'big.jpg'), 8192, 4096)
  const answers = join(work, 'dialogs.txt')
  writeFileSync(answers, `${folder}\n`)
  const before = loadavg()
  const report = await runInWindow({ work, script: SCRIPT, answers, event: EVENT, size: SIZE, timeoutMs: 3600000 })
  const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
  console.log(`\nphoto viewer turning an 8192 x 4096 panorama in the program's window, ${SIZE.join(' x ')}, ${seconds} s per run, ${turns} turns`)
  console.log(`load average before ${load(before)}, after ${load(loadavg())}\n`)
  if (report.error) console.log(`error: ${report.error}`)
  else {
    const fps = (key) => median(report.results.map((r) => r[key])).toFixed(1)
    console.log(`clear loop ${fps('clear')} fps\n\n${'viewer'.padEnd(34)}fps   / clear   per turn`)
    for (const [key, name] of [['viewer', 'as shown'], ['unblurred', 'without the controls\' backdrop blur']]) {
      const ratios = report.results.map((r) => r[key] / r.clear)
      console.log(`${name.padEnd(34)}${fps(key).padStart(5)}${median(ratios).toFixed(2).padStart(10)}   ${ratios.map((x) => x.toFixed(2)).join(' ')}`)
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true })
}
