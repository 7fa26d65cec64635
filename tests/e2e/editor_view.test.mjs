// The editor's view over a large panorama in Chromium against the real program: the editor shows
// reduced pictures of the photo, yet the view stays where the user put it through Auto, Remove
// Object and leaving with Done, the wheel zooms at once in the Remove tool, and no preview status
// outlives its preview.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { VIEWPORT, pressToolbar, stageReady } from './editor_page.mjs';
import { gpanoXmp, withSegments } from './library_fixture.mjs';
import { shot, watchPage } from './page_watch.mjs';

const LONG = { timeout: 180000 };
const NAME = 'large sphere.jpg';

// The engine keeps where its view stands on its element: yaw, pitch and field of view.
const view = (page) =>
  page.evaluate(() => document.querySelector('.viewer-stage-host .lumivora-viewer').dataset.view.split(' ').map(Number));

// The view once the drag's last moves have reached it: unchanged over three looks in a row.
async function heldView(page) {
  await page.waitForFunction(() => {
    const now = document.querySelector('.viewer-stage-host .lumivora-viewer').dataset.view;
    const seen = (window.__heldView ??= { view: '', count: 0 });
    seen.count = seen.view === now ? seen.count + 1 : 0;
    seen.view = now;
    return seen.count >= 3;
  }, null, { ...LONG, polling: 100 });
  return view(page);
}

// The stage shows the picture last asked for, and no preview is being made.
async function settled(page) {
  await page.waitForFunction(() => {
    const line = document.querySelector('.quality-line')?.textContent.trim() ?? '';
    return document.querySelector('.viewer-stage-host')?.dataset.sourceState === 'shown' && !/^Rendering/.test(line);
  }, null, LONG);
}

// The view has moved and holds still: a drag released while moving glides on, a frame at a time.
test('the editor keeps the view through Auto, Remove Object and Done, and zooms at once in the Remove tool', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-view-'));
  const folder = join(work, 'Panoramas');
  mkdirSync(folder);
  const path = join(folder, NAME);
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=8192x4096',
    '-vf', 'eq=brightness=-0.15:contrast=0.45', '-frames:v', '1', '-q:v', '5', path]);
  assert.equal(made.status, 0, String(made.stderr));
  withSegments(path, [gpanoXmp({ fullWidth: 8192, fullHeight: 4096, width: 8192, height: 4096 })]);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: NAME }).click(LONG);
      await stageReady(page);
      await pressToolbar(page, 'Edit photo');
      await page.getByRole('button', { name: 'Edit Manually' }).click(LONG);
      await settled(page);

      // The user looks somewhere else.
      const host = await page.locator('.viewer-stage-host').boundingBox();
      const x = host.x + host.width / 3;
      const y = host.y + host.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 10; i += 1) await page.mouse.move(x + i * 12, y + i * 5);
      await page.mouse.up();
      await page.waitForFunction(() => !document.querySelector('.viewer-stage-host .lumivora-viewer').dataset.view.startsWith('0.00 '));
      const looked = await heldView(page);

      await page.getByRole('button', { name: 'Auto', exact: true }).click();
      await page.getByText('Auto applied. The controls now show its editable values.').waitFor(LONG);
      await settled(page);
      assert.deepEqual(await view(page), looked, 'Auto moved the view');
      assert.equal(await page.getByText(/^Preparing high-quality preview/).count(), 0, 'a preview status outlived its preview');

      // In the Remove tool the wheel zooms the stage at once.
      await page.getByRole('tab', { name: 'Remove' }).click();
      await page.mouse.move(x, y);
      await page.mouse.wheel(0, -300);
      await page.waitForFunction((fov) => Number(document.querySelector('.viewer-stage-host .lumivora-viewer').dataset.view.split(' ')[2]) < fov, looked[2]);
      const zoomed = await view(page);

      await page.getByRole('slider', { name: 'Brush size' }).fill('120');
      await page.mouse.move(x - 40, y);
      await page.mouse.down();
      for (let i = 0; i <= 8; i += 1) await page.mouse.move(x - 40 + i * 10, y);
      await page.mouse.up();
      await page.getByRole('button', { name: 'Remove Object' }).click();
      await page.getByText('Object removed. Use Undo to restore it.', { exact: true }).first().waitFor(LONG);
      await settled(page);
      assert.deepEqual(await view(page), zoomed, 'Remove Object moved the view');
      await shot(page, 'editor-view-kept');

      // Done: the viewer shows the saved photo from where the editor looked, at the same zoom.
      await page.getByRole('button', { name: 'Done' }).click();
      await page.waitForFunction(() => !document.querySelector('.edit-panel'), null, LONG);
      await page.waitForFunction(() => document.querySelector('.viewer-stage-host')?.dataset.sourceState === 'shown', null, LONG);
      await page.getByRole('button', { name: 'Edit photo' }).waitFor();
      // The saved photo may show first as a reduced proxy, then as its rendition: neither moves the view.
      const wanted = zoomed.map((n) => n.toFixed(2)).join(' ');
      await page.waitForFunction((text) => document.querySelector('.viewer-stage-host').dataset.sourceState === 'shown'
        && !document.body.textContent.includes('Rendering edited rendition'), wanted, LONG);
      assert.deepEqual(await view(page), zoomed, 'leaving the editor moved the view');
      await shot(page, 'editor-view-after-done');

      // What the removal said belonged to its moment: it is gone after saving and stays gone
      // when the editor opens again.
      const said = 'Object removed. Use Undo to restore it.';
      await page.waitForFunction((text) => !document.body.textContent.includes(text), said, LONG);
      await pressToolbar(page, 'Edit photo');
      await page.locator('.edit-panel').getByRole('button', { name: 'Done' }).waitFor(LONG);
      assert.equal(await page.evaluate((text) => document.body.textContent.includes(text), said), false, 'the removal status came back');
      await page.locator('.edit-panel').getByRole('button', { name: 'Cancel' }).click();
      await page.waitForFunction(() => !document.querySelector('.edit-panel'), null, LONG);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
