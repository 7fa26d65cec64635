// Walking a tour in the program's own WebKitGTK window under Xvfb, with real X pointer clicks:
// a click on the floor towards the next scene walks there, and so does a click on its arrow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clickScreen, hasXvfb, runInWindow } from './screens/webkit_window.mjs';
import { walkClip } from './walk_clip.mjs';

// In the page: find the tour, preview it, then ask for one click at a time and report where it led.
const SCRIPT = `(async () => {
  const emit = (data) => window.__LUMIVORA__.emit('check:tour-walk', data);
  const until = async (test, ms) => {
    const end = performance.now() + ms;
    while (!test()) { if (performance.now() > end) return false; await new Promise((r) => setTimeout(r, 100)) }
    return true;
  };
  const button = (text, root = document) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text) || b.getAttribute('aria-label') === text);
  const viewer = () => document.querySelector('[data-testid="tour-preview"] .lumivora-viewer');
  const current = () => document.querySelector('.strip .card[aria-current="true"]')?.dataset.sceneId;
  // The scene's picture is in and its arrows stand on the ground.
  const ready = () => document.querySelector('[data-testid="tour-preview"]')?.dataset.previewStatus === 'ready' && !!viewer()?.dataset.walkArrows;
  // Ready, and the view and its arrows stand still over a few frames and half a second: once the
  // picture is in, the viewer can still change its field of view on a later frame, moving every
  // arrow, and a click aimed before that lands elsewhere.
  const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)) };
  const standing = () => {
    const box = viewer()?.getBoundingClientRect();
    return ready() && JSON.stringify([viewer().dataset.view, viewer().dataset.walkArrows, box.top, box.width, box.height]);
  };
  const settled = async (ms) => {
    const end = performance.now() + ms;
    while (performance.now() < end && (await until(ready, end - performance.now()))) {
      const before = standing();
      await Promise.all([frames(5), new Promise((r) => setTimeout(r, 500))]);
      if (standing() === before) return true;
    }
    return false;
  };
  const arrowTo = (scene) => {
    const root = viewer();
    const arrow = JSON.parse(root.dataset.walkArrows).find((a) => a.scene === scene);
    const box = root.getBoundingClientRect();
    return arrow && { x: Math.round(box.left + arrow.x), y: Math.round(box.top + arrow.y), horizon: box.top + box.height / 2 };
  };
  const walk = async (step, scene, at) => {
    emit({ name: 'click', x: at.x, y: at.y });
    const walked = await until(() => current() === scene, 60000);
    emit({ name: 'walked', step, walked });
    return walked && settled(240000);
  };
  try {
    await until(() => button('Add Folder'), 60000);
    button('Add Folder').click();
    await until(() => [...document.querySelectorAll('.photo-card')].some((c) => c.textContent.includes('hall walk.mp4')), 120000);
    [...document.querySelectorAll('.photo-card')].find((c) => c.textContent.includes('hall walk.mp4')).click();
    await until(() => button('Tour'), 60000);
    button('Tour').click();
    await until(() => button('Find scenes'), 30000);
    button('Find scenes').click();
    const found = () => document.querySelector('[role=dialog]') && button('Preview', document.querySelector('[role=dialog]'));
    if (!(await until(found, 480000))) throw new Error('no tour was found');
    found().click();
    if (!(await settled(240000))) throw new Error('the preview never showed its arrows');
    const scenes = [...document.querySelectorAll('.strip .card')].map((c) => c.dataset.sceneId);
    // The floor on the way to scene 2, above its arrow: a third of the way from the horizon
    // (the first scene opens level) to the arrow, where the walk's ground marker stands.
    const ahead = arrowTo(scenes[1]);
    const floor = { x: ahead.x, y: Math.round(ahead.horizon + (ahead.y - ahead.horizon) / 3) };
    if (await walk('floor', scenes[1], floor)) {
      const back = arrowTo(scenes[0]) ? scenes[0] : scenes[2];
      await walk('arrow', back, arrowTo(back));
    }
    emit({ name: 'done' });
  } catch (error) { emit({ name: 'done', error: String(error) }) }
})()`;

test('in the window, a click on the floor and a click on an arrow walk to the next scenes', { skip: !hasXvfb() && 'Xvfb missing' }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-tour-window-'));
  const library = join(work, 'Walks');
  mkdirSync(library);
  // The walk of the browser tour tests: a few stops at the default density.
  walkClip(join(library, 'hall walk.mp4'), 640, ['0.5,0,0', '6,0,1.5', '0.5,0,0']);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${library}\n`);
  const walks = [];
  let failure = null;
  try {
    await runInWindow({
      work, script: SCRIPT, answers, event: 'check:tour-walk', size: [1280, 800], timeoutMs: 900000,
      onEvent: (report, display) => {
        if (report.name === 'click') clickScreen(display, report.x, report.y);
        if (report.name === 'walked') walks.push([report.step, report.walked]);
        if (report.name === 'done') failure = report.error ?? null;
        return report.name === 'done';
      },
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  assert.equal(failure, null);
  assert.deepEqual(walks, [['floor', true], ['arrow', true]]);
});
