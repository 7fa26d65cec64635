// Screenshots of the library and viewer screens in a WebKitGTK window under Xvfb, over the
// generated fixture library (and two Insta360 exposures when the writer is built). Not a test:
// it writes PNG files to look at.
//
//   node tests/e2e/screens/webkit_screens.mjs [out dir]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram } from '../harness.mjs';
import { shootSteps } from './webkit_shots.mjs';
import { FIXTURE_FILES, makeLibrary } from '../library_fixture.mjs';

const out = process.argv[2] ?? join(tmpdir(), 'lumivora-webkit-shots');
const [width, height] = [1280, 800];
mkdirSync(out, { recursive: true });

// Page-side helpers, defined by the first step.
const HELPERS = `
window.__shots = {
  byText: (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text)),
  click: (selector, text) => { const e = text ? __shots.byText(selector, text) : document.querySelector(selector); e?.click(); return !!e },
  type: (selector, value) => { const e = document.querySelector(selector); e.value = value; e.dispatchEvent(new Event('input', { bubbles: true })) },
  select: (selector, value) => { const e = document.querySelector(selector); e.value = value; e.dispatchEvent(new Event('change', { bubbles: true })) },
  key: (key, extra = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...extra })),
  stageReady: () => document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'ready',
  thumbs: () => [...document.querySelectorAll('.photo-card img')].filter((i) => i.complete && i.naturalWidth > 0).length,
}`;

const openCard = (name) => ({ run: `location.hash = '#/library'; setTimeout(() => __shots.click('.photo-card', ${JSON.stringify(name)}), 300)`, until: `location.hash.startsWith('#/photo/') && __shots.stageReady()` });

function steps(withInsp) {
  const list = [
    { name: 'library-empty', run: HELPERS, until: `document.querySelector('.library-page h2')` },
    { name: 'library-grid', run: `__shots.click('button', 'Add Folder')`, until: `__shots.thumbs() >= ${withInsp ? 6 : 5}` },
    { name: 'library-search-empty', run: `__shots.type('input[type=search], input[placeholder^="Search"]', 'zzzz')`, until: `!document.querySelector('.photo-card')` },
    { name: 'library-selection', run: `__shots.type('input[placeholder^="Search"]', ''); setTimeout(() => { __shots.click('button', 'Select'); setTimeout(() => __shots.click('.photo-card'), 300) }, 600)`, until: `document.querySelector('.selection-guide')?.textContent.includes('1 selected')` },
    { name: 'slideshow-setup', run: `__shots.click('button', 'Cancel'); setTimeout(() => __shots.click('button', 'Slideshow'), 300)`, until: `document.querySelector('[role=dialog]')` },
    { name: 'slideshow-player', run: `__shots.click('[role=dialog] button', 'Play slideshow')`, until: `document.querySelector('[aria-label="Slideshow"]') && document.querySelector('[aria-label="Slideshow"] canvas')` },
    { name: 'viewer-normal', run: `__shots.click('[aria-label="Close slideshow"]'); setTimeout(() => __shots.click('.photo-card', ${JSON.stringify(FIXTURE_FILES.sphere)}), 500)`, until: `location.hash.startsWith('#/photo/') && __shots.stageReady()` },
    { name: 'viewer-little-planet', run: `__shots.select('select[aria-label="360 view mode"]', 'little-planet')`, until: 'true' },
    { name: 'viewer-mirror-ball', run: `__shots.select('select[aria-label="360 view mode"]', 'mirror-ball')`, until: 'true' },
    { name: 'viewer-wide-angle', run: `__shots.select('select[aria-label="360 view mode"]', 'wide-angle')`, until: 'true' },
    { name: 'viewer-details', run: `__shots.select('select[aria-label="360 view mode"]', 'normal'); __shots.key('i')`, until: `__shots.byText('h2', 'Information')` },
    { name: 'viewer-snapshot-panel', run: `__shots.key('Escape'); setTimeout(() => __shots.key('S', { shiftKey: true }), 300)`, until: `__shots.byText('h2', 'Capture snapshot')` },
    { name: 'viewer-partial', ...openCard(FIXTURE_FILES.partial) },
    { name: 'viewer-standard', ...openCard(FIXTURE_FILES.standard) },
    { name: 'viewer-heic', ...openCard(FIXTURE_FILES.heic) },
  ];
  if (withInsp) {
    list.push({ name: 'viewer-insp-bracket', ...openCard('IMG_0001.insp') });
    list.push({ name: 'viewer-export-menu', run: `__shots.click('[aria-label="Export 360° photo"]')`, until: `document.querySelector('[role=menu]')` });
  }
  list.push({ name: 'viewer-missing-photo', run: `location.hash = '#/photo/3f1c7a4e-0000-4000-8000-000000000000'`, until: `__shots.byText('h2', 'could not be opened')` });
  return list;
}

const work = mkdtempSync(join(tmpdir(), 'lumivora-webkit-'));
const folder = makeLibrary(join(work, 'Panoramas'), { video: false });
const writer = process.env.LUMIVORA_INSP_WRITER ?? fileURLToPath(new URL('../../../build/tests/insta360/insta360_photo/insp_write', import.meta.url));
const withInsp = existsSync(writer);
if (withInsp) {
  for (const [file, shot] of [['IMG_0001.insp', 0], ['IMG_0002.insp', 1]]) spawnSync(writer, [join(folder, file), 'bracket-1', String(shot), '2']);
}
const answers = join(work, 'dialogs.txt');
writeFileSync(answers, `${folder}\n`);
const program = await startProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } });
try {
  await shootSteps(program, steps(withInsp), { work, out, width, height });
} finally {
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
