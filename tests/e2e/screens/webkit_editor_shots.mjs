// Screenshots of the photo editor's states in a WebKitGTK view under Xvfb, light theme then dark,
// over the generated fixture library. Not a test: it writes PNG files to look at.
//
//   node tests/e2e/screens/webkit_editor_shots.mjs [out dir]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from '../harness.mjs';
import { shootSteps } from './webkit_shots.mjs';
import { FIXTURE_FILES } from '../library_fixture.mjs';
import { editableLibrary } from '../editor_page.mjs';

const out = process.argv[2] ?? join(tmpdir(), 'lumivora-webkit-editor-shots');
const [width, height] = [1280, 800];
mkdirSync(out, { recursive: true });

const HELPERS = `
window.__shots = {
  byText: (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim().includes(text)),
  click: (selector, text) => { const e = text ? __shots.byText(selector, text) : document.querySelector(selector); e?.click(); return !!e },
  slide: (name, value) => { const e = document.querySelector('input[name="' + name + '"]'); e.value = String(value); e.dispatchEvent(new Event('input', { bubbles: true })); e.dispatchEvent(new Event('change', { bubbles: true })) },
  stageReady: () => document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'ready',
  theme: (t) => document.documentElement.setAttribute('data-theme', t),
}`;

const settle = (ms) => `(() => { window.__t = window.__t || Date.now(); if (Date.now() - window.__t > ${ms}) { window.__t = 0; return true } return false })()`;

function editorStates(theme) {
  return [
    { name: `${theme}-adjust`, run: `__shots.theme('${theme}'); __shots.click('.tool-tabs button, [role=tab]', 'Adjust')`, until: `document.querySelector('input[name="edit-master-light"]') && ${settle(1500)}` },
    { name: `${theme}-adjust-options`, run: `__shots.click('button', 'Options')`, until: settle(1500) },
    { name: `${theme}-markup`, run: `__shots.click('[role=tab]', 'Markup')`, until: `__shots.byText('button', 'Add Text') && ${settle(800)}` },
    { name: `${theme}-markup-text`, run: `__shots.click('button', 'Add Text')`, until: `__shots.byText('label', 'Layer name') && ${settle(2500)}` },
    { name: `${theme}-remove`, run: `__shots.click('[role=tab]', 'Remove')`, until: `__shots.byText('button', 'Remove Object') && ${settle(800)}` },
    { name: `${theme}-close-dialog`, run: `__shots.click('button', 'Cancel')`, until: `__shots.byText('h2', 'Save your photo edits?') && ${settle(800)}` },
    { name: `${theme}-kept`, run: `__shots.click('button', 'Keep Editing')`, until: `!__shots.byText('h2', 'Save your photo edits?') && ${settle(800)}` },
  ];
}

const steps = [
  { name: 'library-empty', run: HELPERS, until: `__shots.byText('button', 'Add Folder')` },
  { name: 'library', run: `__shots.click('button', 'Add Folder')`, until: `document.querySelectorAll('.photo-card').length >= 4` },
  { name: 'viewer', run: `__shots.click('.photo-card', ${JSON.stringify(FIXTURE_FILES.sphere)})`, until: `location.hash.startsWith('#/photo/') && __shots.stageReady()` },
  { name: 'onboarding', run: `__shots.click('[aria-label="Edit photo"]')`, until: `__shots.byText('h3', 'Start with Auto?') && ${settle(1500)}` },
  { name: 'auto', run: `__shots.click('button', 'Auto')`, until: `!document.querySelector('.auto-overlay') && ${settle(1500)}` },
  { name: 'light-drag', run: `__shots.slide('edit-master-light', 60)`, until: settle(3000) },
  ...editorStates('light'),
  ...editorStates('dark'),
  { name: 'saving', run: `__shots.click('button', 'Done')`, until: `!document.querySelector('.edit-panel') && ${settle(1500)}` },
];

const work = mkdtempSync(join(tmpdir(), 'lumivora-webkit-editor-'));
const folder = editableLibrary(work);
const answers = join(work, 'dialogs.txt');
writeFileSync(answers, `${folder}\n`);
const program = await startProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } });
try {
  await shootSteps(program, steps, { work, out, width, height });
} finally {
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
