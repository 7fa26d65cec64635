// The photo editor in Chromium against the real program over a generated panorama:
// opening from the viewer, a slider drag drawn live on the canvas and replaced by
// the native preview, Auto with undo and redo, compare, leaving with unsaved changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { shot, watchPage } from './page_watch.mjs';
import {
  VIEWPORT, dragSlider, editableLibrary, eventCount, meanLuma, openLibraryPhoto, pressToolbar, recordEvents, settledPicture,
  waitForEvent,
} from './editor_page.mjs';

test('the editor opens, previews a slider live and natively, runs Auto with undo and redo, and asks before leaving', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openLibraryPhoto(page, folder, answers);
      await recordEvents(page, ['photo:edit-preview-rendered', 'photo:edit-filmstrips-rendered', 'photo:edit-progress']);
      const original = await settledPicture(page);

      await pressToolbar(page, 'Edit photo');
      await page.getByRole('heading', { name: 'Start with Auto?' }).waitFor({ timeout: 60000 });
      assert.match(await page.evaluate(() => location.hash), /[?&]edit=adjust/);
      await shot(page, 'editor-onboarding');
      // The card stands alone in the panel: none of the rows under it shows through.
      assert.equal(await page.locator('.edit-panel').getByRole('button', { name: 'Done' }).isVisible(), false);
      await page.getByRole('button', { name: 'Edit Manually' }).click();
      await shot(page, 'editor-open');
      // On a small screen the photo strip stays clear of the editor's panel.
      await page.setViewportSize({ width: 1024, height: 680 });
      const [strip, panel] = await Promise.all(['nav[aria-label="Photos in this view"]', '.edit-panel'].map((s) => page.locator(s).boundingBox()));
      assert.ok(strip.x + strip.width <= panel.x, `the photo strip (${strip.x}+${strip.width}) runs under the panel at ${panel.x}`);
      await page.setViewportSize(VIEWPORT);

      // Exposure up: the tone filter brightens the canvas at once, then the native preview
      // arrives for the settled draft and the stage shows it.
      await page.getByRole('button', { name: 'Options' }).first().click();
      const before = await eventCount(page);
      await dragSlider(page, 'edit-exposure', 0.85);
      const exposure = Number(await page.locator('input[name="edit-exposure"]').inputValue());
      assert.ok(exposure > 1, `the drag set exposure ${exposure}`);
      const live = await settledPicture(page);
      assert.ok(meanLuma(live) > meanLuma(original) + 15, `the live preview did not brighten (${meanLuma(original)} → ${meanLuma(live)})`);
      await waitForEvent(page, 'photo:edit-preview-rendered', before);
      const rendered = await page.evaluate((skip) => window.__editorEvents.slice(skip).filter((e) => e.name === 'photo:edit-preview-rendered'), before);
      assert.equal(rendered.length, 1, 'one drag asks for one preview');
      assert.equal(rendered[0].payload.bakedDraft.adjustments.exposure, exposure);
      await page.waitForFunction(() => /^(High quality|Preview|Source quality) · /.test(document.querySelector('.quality-line')?.textContent.trim() ?? ''));
      const native = await settledPicture(page);
      assert.ok(Math.abs(meanLuma(native) - meanLuma(live)) < 25, 'the native preview does not look like the live one');
      assert.ok(meanLuma(native) > meanLuma(original) + 15, 'the native preview lost the exposure');
      await shot(page, 'editor-exposure');

      // Undo brings the neutral draft back to the sliders and the canvas; redo restores it.
      await page.getByRole('button', { name: 'Undo adjustment' }).click();
      await page.waitForFunction(() => document.querySelector('input[name="edit-exposure"]').value === '0');
      const undone = await settledPicture(page);
      assert.ok(Math.abs(meanLuma(undone) - meanLuma(original)) < 6, 'undo did not restore the picture');
      await page.keyboard.press('Control+Shift+Z');
      await page.waitForFunction((v) => Number(document.querySelector('input[name="edit-exposure"]').value) === v, exposure);
      // Ctrl+Y redoes as well.
      await page.keyboard.press('Control+Z');
      await page.waitForFunction(() => document.querySelector('input[name="edit-exposure"]').value === '0');
      await page.keyboard.press('Control+Y');
      await page.waitForFunction((v) => Number(document.querySelector('input[name="edit-exposure"]').value) === v, exposure);

      // The preview's quality line stays clear of the photo strip, wide or small, light or dark.
      for (const size of [{ width: 1440, height: 900 }, { width: 1024, height: 680 }]) {
        await page.setViewportSize(size);
        const strip = await page.locator('nav[aria-label="Photos in this view"]').boundingBox();
        const line = await page.locator('.quality-line').boundingBox();
        const apart = line.x + line.width <= strip.x || strip.x + strip.width <= line.x
          || line.y + line.height <= strip.y || strip.y + strip.height <= line.y;
        assert.ok(apart, `at ${size.width}: the quality line ${JSON.stringify(line)} covers the strip ${JSON.stringify(strip)}`);
        for (const theme of ['light', 'dark']) {
          await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
          await shot(page, `editor-${size.width}-${theme}`);
        }
      }
      await page.setViewportSize(VIEWPORT);

      // Auto replaces the tone in one undo step.
      await page.getByRole('button', { name: 'Auto', exact: true }).click();
      await page.getByText('Auto applied. The controls now show its editable values.').waitFor({ timeout: 120000 });
      await page.getByText('Applied', { exact: true }).waitFor();
      const autoExposure = Number(await page.locator('input[name="edit-exposure"]').inputValue());
      await shot(page, 'editor-auto');
      await page.getByRole('button', { name: 'Undo adjustment' }).click();
      await page.waitForFunction((v) => Number(document.querySelector('input[name="edit-exposure"]').value) === v, exposure);
      // Undoing Auto leaves the Light and Color strips with pictures in them.
      await page.waitForFunction(() => {
        const strips = [...document.querySelectorAll('.edit-panel .tone-section .filmstrip')];
        return strips.length === 2 && strips.every((strip) => {
          const pictures = [...strip.querySelectorAll('img')];
          return pictures.length > 0 && pictures.every((img) => img.complete && img.naturalWidth > 0);
        });
      }, null, { timeout: 120000 });
      await page.getByRole('button', { name: 'Redo adjustment' }).click();
      await page.waitForFunction((v) => Number(document.querySelector('input[name="edit-exposure"]').value) === v, autoExposure);

      // Compare shows the original picture and back.
      await page.getByRole('button', { name: 'Show Original' }).click();
      const compared = await settledPicture(page);
      assert.ok(Math.abs(meanLuma(compared) - meanLuma(original)) < 6, 'compare does not show the original');
      await page.getByRole('button', { name: 'Show Edited' }).click();

      // Leaving with unsaved changes asks; Keep Editing stays, Discard leaves without saving.
      await pressToolbar(page, 'Back to photo library');
      await page.getByRole('heading', { name: 'Save your photo edits?' }).waitFor();
      await shot(page, 'editor-close-dialog');
      await page.getByRole('button', { name: 'Keep Editing', exact: true }).click();
      assert.match(await page.evaluate(() => location.hash), /^#\/photo\//);
      await pressToolbar(page, 'Back to photo library');
      await page.getByRole('button', { name: 'Discard' }).click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));
      const listed = await page.evaluate(async () => (await window.__LUMIVORA__.invoke('photo_list', { query: {} })).items);
      assert.ok(listed.every((photo) => !photo.edit), 'a discarded edit was kept');
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
