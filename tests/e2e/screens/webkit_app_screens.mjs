// The program's main screens in its own WebKitGTK window under Xvfb, at a chosen size and theme:
// settings, projects, library, viewer, editor and a found tour with its preview. Not a test: it
// writes PNG files to look at.
//
//   node tests/e2e/screens/webkit_app_screens.mjs [out dir] [WIDTHxHEIGHT] [light|dark]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FIXTURE_FILES, makeLibrary } from '../library_fixture.mjs';
import { walkClip } from '../walk_clip.mjs';
import { clickScreen, grabScreen, hasXvfb, runInWindow } from './webkit_window.mjs';

const out = process.argv[2] ?? join(tmpdir(), 'lumivora-webkit-app');
const SIZE = (process.argv[3] ?? '1280x800').split('x').map(Number);
const THEME = process.argv[4] === 'dark' ? 'Dark' : 'Light';
mkdirSync(out, { recursive: true });

// In the page: each screen in turn; the host grabs the screen on each "shot" and answers nothing,
// so the page holds still for a moment after asking.
const SCRIPT = `(async () => {
  const emit = (data) => window.__LUMIVORA__.emit('check:screens', data);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms) => { const end = performance.now() + ms; while (!test()) { if (performance.now() > end) throw new Error('timed out: ' + test); await sleep(100) } };
  const button = (text, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text) || b.getAttribute('aria-label') === text);
  const card = (name) => [...document.querySelectorAll('.photo-card')].find((c) => c.textContent.includes(name));
  const stageReady = () => document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'ready';
  const shot = async (name) => { await sleep(1200); emit({ name: 'shot', shot: name }); await sleep(4000) };
  try {
    await until(() => button('Add Folder'), 60000);
    button('Add Folder').click();
    await until(() => card('hall walk.mp4') && card(${JSON.stringify(FIXTURE_FILES.sphere)}), 120000);
    location.hash = '#/settings';
    await until(() => document.querySelector('.theme-card'), 30000);
    [...document.querySelectorAll('.theme-card')].find((c) => c.textContent.includes('${THEME}')).click();
    await until(() => document.documentElement.dataset.theme === '${THEME.toLowerCase()}', 30000);
    await until(() => document.querySelector('.installation'), 30000);
    await shot('settings');
    location.hash = '#/cloud';
    await until(() => document.title.startsWith('Projects'), 30000);
    await shot('projects');
    location.hash = '#/library';
    await until(() => document.title.startsWith('Library'), 30000);
    await until(() => [...document.querySelectorAll('.photo-card img')].filter((i) => i.complete && i.naturalWidth > 0).length >= 4, 60000);
    await shot('library');
    card(${JSON.stringify(FIXTURE_FILES.sphere)}).click();
    await until(() => location.hash.startsWith('#/photo/') && stageReady(), 60000);
    await shot('viewer');
    button('Edit photo').click();
    await until(() => button('Edit Manually'), 60000);
    await shot('editor-start');
    button('Edit Manually').click();
    await until(() => document.querySelector('input[name="edit-master-light"]'), 60000);
    await shot('editor-adjust');
    button('Cancel').click();
    await sleep(500);
    if (button('Discard')) button('Discard').click();
    await until(() => !document.querySelector('.edit-panel'), 60000);
    location.hash = '#/library';
    await until(() => card('hall walk.mp4'), 30000);
    card('hall walk.mp4').click();
    await until(() => button('Tour') && document.querySelector('[data-video-state]')?.dataset.videoState === 'ready', 60000);
    await shot('video');
    button('Tour').click();
    await until(() => button('Find scenes'), 30000);
    await shot('tour-start');
    button('Find scenes').click();
    const found = () => document.querySelector('[role=dialog]') && button('Preview', document.querySelector('[role=dialog]'));
    await until(found, 480000);
    await shot('tour-found');
    found().click();
    await until(() => document.querySelector('[data-testid="tour-preview"]')?.dataset.previewStatus === 'ready', 240000);
    await shot('tour-preview');
    emit({ name: 'done' });
  } catch (e) { emit({ name: 'done', error: String(e) }) }
})()`;

const NUDGE = `
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6"); xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x11.XOpenDisplay(sys.argv[1].encode()))
for x in (2, 3, 2):
    xtst.XTestFakeMotionEvent(d, -1, x, 2, 0)
    x11.XSync(d, 0)  # returns once the server has handled the motion
x11.XCloseDisplay(d)
`;

if (!hasXvfb()) {
  console.log('Xvfb missing');
  process.exit(0);
}
const work = mkdtempSync(join(tmpdir(), 'lumivora-webkit-app-'));
try {
  const library = makeLibrary(join(work, 'Panoramas'), { video: false });
  walkClip(join(library, 'hall walk.mp4'), 640, ['0.5,0,0', '6,0,1.5', '0.5,0,0']);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${library}\n`);
  const tag = `${SIZE.join('x')}-${THEME.toLowerCase()}`;
  await runInWindow({
    work, script: SCRIPT, answers, event: 'check:screens', size: SIZE, timeoutMs: 900000,
    onEvent: (report, display) => {
      if (report.name === 'click') clickScreen(display, report.x, report.y);
      if (report.name === 'shot') {
        // Under Xvfb the window repaints only when something on screen moves: nudge the pointer first.
        spawnSync('/usr/bin/python3', ['-c', NUDGE, display]);
        grabScreen(display, join(out, `${report.shot}-${tag}.png`), SIZE);
      }
      if (report.name === 'done') console.log(report.error ?? `done: ${out}`);
      return report.name === 'done';
    },
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
