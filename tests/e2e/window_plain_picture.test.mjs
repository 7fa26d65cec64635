// In the program's own WebKitGTK window under Xvfb: when every WebGL context of the stage clears
// but draws nothing, the stage shows the photo as a plain picture, and the picture is on the
// screen, plain in the viewer and toned live in the editor, never a black stage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { editableLibrary } from './editor_page.mjs';
import { FIXTURE_FILES } from './library_fixture.mjs';
import { clickScreen, hasXvfb, runInWindow } from './screens/webkit_window.mjs';

const SIZE = [1280, 800];
const EVENT = 'check:plain-picture';

// In the page: the library's sphere opened with every context broken, then the editor with the
// exposure raised. Each step is reported once its plain picture has loaded.
const SCRIPT = `(async () => {
  const emit = (data) => window.__LUMIVORA__.emit('${EVENT}', data);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, what) => { const end = performance.now() + 180000; while (!test()) { if (performance.now() > end) throw new Error('timed out: ' + what); await sleep(50) } };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text) || b.getAttribute('aria-label') === text);
  const card = () => [...document.querySelectorAll('.photo-card')].find((c) => c.textContent.includes(${JSON.stringify(FIXTURE_FILES.sphere)}));
  const plain = (filtered) => { const i = document.querySelector('.viewer-stage-host .fallback-picture'); return !!i && i.complete && i.naturalWidth > 0 && /\\(/.test(i.style.filter) === filtered };
  const rect = () => { const r = document.querySelector('.viewer-stage-host').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height } };
  // The host clicks the stage once it has grabbed the screen: the page moves on only then.
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const step = async (name) => {
    // decoded and painted: a large picture decodes off the page's thread
    await document.querySelector('.viewer-stage-host .fallback-picture').decode().catch(() => undefined);
    await frame();
    await frame();
    let grabbed = false;
    window.addEventListener('pointerdown', () => (grabbed = true), { capture: true, once: true });
    emit({ name, rect: rect() });
    await until(() => grabbed, 'the grab');
  };
  try {
    for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype]) {
      proto.drawArrays = () => undefined;
      proto.drawElements = () => undefined;
    }
    await until(() => button('Add Folder'), 'the library');
    button('Add Folder').click();
    await until(card, 'the photo card');
    card().click();
    await until(() => plain(false), 'the plain picture');
    await step('viewer');
    button('Edit photo').click();
    await until(() => button('Edit Manually'), 'the editor');
    button('Edit Manually').click();
    await until(() => button('Options'), 'the tone options');
    button('Options').click();
    await until(() => document.querySelector('input[name="edit-exposure"]'), 'the exposure slider');
    const slider = document.querySelector('input[name="edit-exposure"]');
    slider.value = String(Number(slider.max) * 0.7);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => plain(true), 'the toned plain picture');
    await step('editor');
    emit({ name: 'done' });
  } catch (error) { emit({ name: 'done', error: String(error) }) }
})()`;

/** Mean luma of the middle of a screen rectangle, grabbed from the X screen. */
function screenLuma(display, rect) {
  const grab = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', SIZE.join('x'),
    '-i', `${display}+0,0`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 26 });
  let total = 0;
  let count = 0;
  for (let y = Math.round(rect.top + rect.height * 0.3); y < rect.top + rect.height * 0.7; y += 4)
    for (let x = Math.round(rect.left + rect.width * 0.2); x < rect.left + rect.width * 0.6; x += 4) {
      total += grab.stdout[y * SIZE[0] + x];
      count += 1;
    }
  return total / count;
}

test('with every context failing, the window shows the plain picture in the viewer and the editor', { skip: !hasXvfb() && 'no Xvfb on this machine' }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-window-plain-'));
  try {
    const folder = editableLibrary(work);
    const answers = join(work, 'dialogs.txt');
    writeFileSync(answers, `${folder}\n`);
    const lumas = {};
    const report = await runInWindow({
      work, script: SCRIPT, answers, event: EVENT, size: SIZE, timeoutMs: 600000,
      onEvent: (step, display) => {
        if (step.name === 'done') return true;
        lumas[step.name] = screenLuma(display, step.rect);
        clickScreen(display, Math.round(step.rect.left + step.rect.width / 2), Math.round(step.rect.top + step.rect.height / 2));
        return false;
      },
    });
    assert.equal(report.error, undefined);
    assert.ok(lumas.viewer > 40, `the plain picture in the viewer shows luma ${lumas.viewer}`);
    assert.ok(lumas.editor > lumas.viewer + 10, `the toned plain picture shows luma ${lumas.editor}, the plain one ${lumas.viewer}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
