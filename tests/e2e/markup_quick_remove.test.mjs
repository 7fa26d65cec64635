// Markup layers and Quick Remove in Chromium against the real program, over a grey panorama
// with a red box straight ahead: the box is brushed over and removed by the native inpainting
// (undo brings it back, redo removes it again without a new request), then a text layer is
// placed at the view's centre, retyped, dragged on the sphere and the drag undone, a picture is
// imported through the picker and deleted, and the saved rendition shows the text and the removal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { gpanoXmp, withSegments } from './library_fixture.mjs';
import { decodePng, PICTURE_DEADLINE_MS, shot, watchPage } from './page_watch.mjs';

const VIEWPORT = { width: 1280, height: 800 };
const FILE = 'red-box-sphere.jpg';

function makeScene(folder) {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, FILE);
  // 100 px of 2048 is about 18 degrees: a box straight ahead of the opening view.
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x707070:s=2048x1024',
    '-vf', 'drawbox=x=974:y=462:w=100:h=100:color=0xe02020:t=fill', '-frames:v', '1', '-q:v', '2', path]);
  assert.equal(made.status, 0, String(made.stderr));
  withSegments(path, [gpanoXmp({ fullWidth: 2048, fullHeight: 1024, width: 2048, height: 1024 })]);
  return path;
}

const stageReady = (page) =>
  page.waitForFunction(() => document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'ready', null, { timeout: 60000 });

async function stagePicture(page) {
  return decodePng(await page.locator('.viewer-stage-host').screenshot({ animations: 'disabled' }));
}

// Pixels of the stage matching `match`, between the viewer's top and bottom controls and left
// of the editor panel, with their centre (x as a fraction of the stage's width).
function census(picture, match) {
  let count = 0;
  let sumX = 0;
  for (let y = Math.round(picture.height * 0.12); y < picture.height * 0.82; y += 2) {
    for (let x = Math.round(picture.width * 0.05); x < picture.width * 0.72; x += 2) {
      const p = (y * picture.width + x) * picture.channels;
      if (match(picture.pixels[p], picture.pixels[p + 1], picture.pixels[p + 2])) {
        count += 1;
        sumX += x;
      }
    }
  }
  return { count, centreX: count ? sumX / count / picture.width : null };
}

const red = (r, g, b) => r > 170 && g < 90 && b < 90;
// Red under the mask's translucent cyan.
const reddish = (r, g, b) => r - g > 40 && r - b > 40;
const blue = (r, g, b) => b > 170 && r < 80 && g < 100;
// The text layer's background, #10221d.
const darkGreen = (r, g, b) => r < 40 && g > 20 && g < 60 && b < 50 && g > r;

// Takes pictures of the stage until one satisfies `ok`; answers it.
async function stageUntil(page, what, ok) {
  let last = null;
  for (const end = Date.now() + PICTURE_DEADLINE_MS; Date.now() < end;) {
    const picture = await stagePicture(page);
    last = picture;
    if (ok(picture)) return picture;
  }
  throw new Error(`the stage never showed ${what} (last: red ${census(last, red).count}, text ${census(last, darkGreen).count})`);
}

const statusText = (page, text) => page.getByText(text, { exact: true }).first().waitFor({ timeout: 120000 });

test('a brushed object is removed and restored, text and picture layers are placed, changed and undone, and the save keeps them', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-markup-remove-'));
  const folder = join(work, 'Panoramas');
  makeScene(folder);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: FILE }).click();
      await stageReady(page);
      const original = await stageUntil(page, 'the red box', (p) => census(p, red).count > 300);
      const boxPixels = census(original, red).count;

      // The viewer's buttons fade while the pointer rests; a move brings them back.
      await page.mouse.move(40, 40);
      await page.mouse.move(60, 60);
      await page.getByRole('button', { name: 'Edit photo' }).click();
      await page.getByRole('button', { name: 'Edit Manually' }).click({ timeout: 60000 });

      // ---- Quick Remove ----
      await page.getByRole('tab', { name: 'Remove' }).click();
      await page.getByRole('button', { name: 'Remove Object' }).click();
      await statusText(page, 'Brush over an object before choosing Remove Object.');
      await shot(page, 'quick-remove-pane');
      await page.getByRole('slider', { name: 'Brush size' }).fill('120');
      await page.getByText('120 px').waitFor();

      const host = await page.locator('.viewer-stage-host').boundingBox();
      const cx = host.x + host.width / 2;
      const cy = host.y + host.height / 2;
      await page.mouse.move(cx - 60, cy - 60);
      await page.mouse.down();
      for (let row = 0; row <= 6; row += 1) {
        const y = cy - 60 + row * 20;
        for (let step = 0; step <= 12; step += 1) await page.mouse.move(cx + (row % 2 ? 60 - step * 10 : -60 + step * 10), y);
      }
      await page.mouse.up();
      await statusText(page, 'Mask stroke added.');
      const discs = Number(await page.locator('[data-removal-mask]').getAttribute('data-disc-count'));
      assert.ok(discs > 10, `the painted stroke shows ${discs} discs`);
      await shot(page, 'quick-remove-mask');

      await page.getByRole('button', { name: 'Remove Object' }).click();
      await statusText(page, 'Object removed. Use Undo to restore it.');
      await stageUntil(page, 'the box removed', (p) => census(p, red).count < boxPixels * 0.05);
      await shot(page, 'quick-remove-done');
      assert.equal(await page.locator('[data-removal-mask]').getAttribute('data-disc-count'), '0', 'the mask is cleared after the removal');

      // Undo shows the mask and the old picture again; redo the removal without a new request.
      const requests = [];
      page.on('request', (request) => request.url().includes('/ipc/photo_edit_quick_remove') && requests.push(request.url()));
      await page.getByRole('button', { name: 'Undo adjustment' }).click();
      await statusText(page, 'Object removal undone. The mask is ready to adjust or remove again.');
      await stageUntil(page, 'the box back', (p) => census(p, reddish).count > boxPixels * 0.5);
      assert.ok(Number(await page.locator('[data-removal-mask]').getAttribute('data-disc-count')) > 10, 'undo brings the mask back');
      await page.getByRole('button', { name: 'Redo adjustment' }).click();
      await statusText(page, 'Object removal restored.');
      await stageUntil(page, 'the box removed again', (p) => census(p, red).count < boxPixels * 0.05);
      assert.deepEqual(requests, [], 'redo made no new removal request');

      // ---- Markup ----
      await page.getByRole('tab', { name: 'Markup' }).click();
      await page.getByText('No markup yet. Add text or an image above.').waitFor();
      await page.getByRole('button', { name: 'Add Text' }).click();
      await statusText(page, 'Text markup added at the center of the view.');
      const placed = await stageUntil(page, 'the text layer', (p) => census(p, darkGreen).count > 200);
      const placedAt = census(placed, darkGreen).centreX;
      await shot(page, 'markup-text-added');
      assert.ok(Math.abs(placedAt - 0.5) < 0.05, `the layer sits at the view's centre (${placedAt})`);
      await page.getByRole('button', { name: 'Select Text markup text' }).waitFor();

      // Retyping draws and stores a new picture; the layer keeps its place.
      const firstSource = await page.locator('.lv-markup-hotspot img').getAttribute('src');
      await page.getByPlaceholder('Example: Welcome to the rooftop…').fill('Rooftop <b>welcome</b> & more');
      await page.getByPlaceholder('Example: Welcome to the rooftop…').blur();
      await statusText(page, 'Markup updated.');
      await page.waitForFunction((before) => {
        const img = document.querySelector('.lv-markup-hotspot img');
        return img && img.getAttribute('src') !== before && img.complete && img.naturalWidth > 0;
      }, firstSource, { timeout: 60000 });
      // The typed text is a picture, never page markup.
      assert.equal(await page.locator('.lv-markup-hotspot b').count(), 0);

      // Pictures come through the native picker; a cancelled picker adds nothing.
      const logo = join(work, 'logo.png');
      const drawn = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x1030e0:s=200x100', '-frames:v', '1', logo]);
      assert.equal(drawn.status, 0, String(drawn.stderr));
      appendFileSync(answers, `\n${logo}\n`);
      await page.getByRole('button', { name: 'Add Image…' }).click();
      await statusText(page, 'Image import cancelled.');
      await page.getByRole('button', { name: 'Add Image…' }).click();
      await statusText(page, 'logo added at the center of the view.');
      await stageUntil(page, 'the picture layer', (p) => census(p, blue).count > 200);
      await shot(page, 'markup-image-added');
      await page.getByRole('button', { name: 'Delete logo' }).click();
      await statusText(page, 'Markup deleted. Use Undo to restore it.');
      await stageUntil(page, 'the picture layer gone', (p) => census(p, blue).count === 0);

      // A drag moves the layer over the sphere; undo puts it back.
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      for (let i = 1; i <= 10; i += 1) await page.mouse.move(cx - 20 * i, cy);
      await page.mouse.up();
      const dragged = await stageUntil(page, 'the layer moved left', (p) => (census(p, darkGreen).centreX ?? 1) < placedAt - 0.08);
      assert.ok(census(dragged, darkGreen).count > 200);
      await shot(page, 'markup-text-dragged');
      await page.getByRole('button', { name: 'Undo adjustment' }).click();
      await stageUntil(page, 'the layer back at the centre', (p) => Math.abs((census(p, darkGreen).centreX ?? 0) - placedAt) < 0.02);

      // Saved, the native rendition carries the text layer and the removal: the viewer shows it
      // without any layer on the page.
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'Edit photo' }).waitFor({ state: 'attached', timeout: 120000 });
      await page.waitForFunction(() => document.querySelectorAll('.lv-markup-hotspot').length === 0, null, { timeout: 60000 });
      const saved = await stageUntil(page, 'the saved rendition with the text', (p) => census(p, darkGreen).count > 200);
      assert.ok(Math.abs(census(saved, darkGreen).centreX - placedAt) < 0.05, 'the rendition has the text where it was placed');
      assert.ok(census(saved, red).count < boxPixels * 0.05, 'the rendition keeps the removal');
      await shot(page, 'markup-saved-rendition');

      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
