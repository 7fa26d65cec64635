// Saving an edit in Chromium against the real program: the library thumbnail shows the
// edit, the editor reopens with it, the edited panorama exports through the save dialog, and
// Done without a change saves no new revision.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { FIXTURE_FILES } from './library_fixture.mjs';
import { PICTURE_DEADLINE_MS, shot, watchPage } from './page_watch.mjs';
import {
  VIEWPORT, cardThumbnail, decodeFile, dragSlider, editableLibrary, meanLuma, pressToolbar, stageReady,
} from './editor_page.mjs';

test('a saved edit changes the library thumbnail, reopens with its values, and exports the edited panorama', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-save-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  const exported = join(work, 'edited.jpg');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      writeFileSync(answers, `${folder}\n`);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      const card = page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere });
      await card.locator('img').first().waitFor();
      await page.waitForFunction(() => [...document.querySelectorAll('.photo-card img')].every((img) => img.complete && img.naturalWidth > 0));
      const thumbnailBefore = await cardThumbnail(page);
      await card.click();
      await stageReady(page);

      await pressToolbar(page, 'Edit photo');
      await page.getByRole('button', { name: 'Edit Manually' }).click({ timeout: 60000 });
      await page.getByRole('button', { name: 'Options' }).first().click();
      await dragSlider(page, 'edit-exposure', 0.9);
      const exposure = Number(await page.locator('input[name="edit-exposure"]').inputValue());
      await page.getByRole('button', { name: 'Done' }).click();
      await page.waitForFunction(() => !/[?&]edit=/.test(location.hash), null, { timeout: 120000 });
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Edit photo');
      const photoId = await page.evaluate(() => location.hash.match(/#\/photo\/([0-9a-f-]{36})/)[1]);
      const record = await page.evaluate((id) => window.__LUMIVORA__.invoke('photo_get', { photoId: id }), photoId);
      assert.equal(record.edit?.revision, 1, 'the commit recorded no edit');
      await shot(page, 'editor-saved');

      // The library shows the edited rendition.
      await pressToolbar(page, 'Back to photo library');
      await page.waitForFunction(() => location.hash.startsWith('#/library'));
      await page.waitForFunction(() => [...document.querySelectorAll('.photo-card img')].every((img) => img.complete && img.naturalWidth > 0));
      // The card takes the new rendition's address when the library hears of it; wait for the picture.
      let thumbnailAfter = await cardThumbnail(page);
      for (const end = Date.now() + PICTURE_DEADLINE_MS; meanLuma(thumbnailAfter) <= meanLuma(thumbnailBefore) + 15 && Date.now() < end;) {
        await page.waitForFunction(() => [...document.querySelectorAll('.photo-card img')].every((img) => img.complete));
        thumbnailAfter = await cardThumbnail(page);
      }
      assert.ok(meanLuma(thumbnailAfter) > meanLuma(thumbnailBefore) + 15,
        `the thumbnail did not brighten (${meanLuma(thumbnailBefore)} → ${meanLuma(thumbnailAfter)})`);

      // Reopened, the editor starts from the saved values, without the first-edit offer.
      await card.click();
      await stageReady(page);
      await pressToolbar(page, 'Edit photo');
      await page.getByRole('button', { name: 'Options' }).first().click({ timeout: 60000 });
      assert.equal(Number(await page.locator('input[name="edit-exposure"]').inputValue()), exposure);
      assert.equal(await page.getByRole('heading', { name: 'Start with Auto?' }).count(), 0);

      // Export through the save dialog writes the edited panorama at full size.
      appendFileSync(answers, `${exported}\n`);
      await page.getByRole('button', { name: 'Export…' }).click();
      await page.getByText('Edited panorama exported successfully.').waitFor({ timeout: 180000 });
      await shot(page, 'editor-exported');
      const picture = decodeFile(exported, work);
      const source = decodeFile(join(folder, FIXTURE_FILES.sphere), work);
      assert.deepEqual([picture.width, picture.height], [source.width, source.height]);
      assert.ok(meanLuma(picture) > meanLuma(source) + 15, 'the export lost the exposure');

      // Nothing changed since opening: Done closes the session without a new revision.
      await page.getByRole('button', { name: 'Done' }).click();
      await page.waitForFunction(() => !/[?&]edit=/.test(location.hash));
      const again = await page.evaluate((id) => window.__LUMIVORA__.invoke('photo_get', { photoId: id }), photoId);
      assert.equal(again.edit?.revision, 1);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
