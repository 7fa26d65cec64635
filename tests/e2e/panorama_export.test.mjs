// Stitched-photo export from the photo viewer in Chromium against the real program:
// a bracket of two synthetic Insta360 photos, the export menu and its keys, one
// exposure saved through the save dialog and both into a picked folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { shot, watchPage } from './page_watch.mjs';

function writeInsp(path, ...bracket) {
  const made = spawnSync(process.env.LUMIVORA_INSP_WRITER, [path, ...bracket.map(String)], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`insp_write failed: ${made.stderr || made.error}`);
}

const isJpeg = (path) => {
  const bytes = readFileSync(path);
  return bytes.length > 1000 && bytes[0] === 0xff && bytes[1] === 0xd8;
};

test('an Insta360 bracket exports one exposure or all of them', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-export-'));
  const folder = join(work, 'Trip');
  const out = join(work, 'Stitched');
  mkdirSync(folder);
  mkdirSync(out);
  writeInsp(join(folder, 'IMG_0001.insp'), 'bracket-1', 0, 2);
  writeInsp(join(folder, 'IMG_0002.insp'), 'bracket-1', 1, 2);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: { width: 1280, height: 800 } } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'IMG_0001.insp' }).click({ timeout: 120000 });
      await page.waitForFunction(() => location.hash.startsWith('#/photo/'));
      await page.getByRole('heading', { name: 'Exposures' }).waitFor();

      const trigger = page.getByRole('button', { name: 'Export 360° photo' });
      await trigger.waitFor();
      assert.equal(await trigger.getAttribute('title'), 'Export this exposure, or all of them');
      assert.equal(await trigger.getAttribute('aria-haspopup'), 'menu');

      // Keys: Up opens on the last item, End/Home move, Escape closes and gives the focus back.
      await trigger.focus();
      await page.keyboard.press('ArrowUp');
      const all = page.getByRole('menuitem', { name: /^All 2 exposures/ });
      const current = page.getByRole('menuitem', { name: /^This exposure/ });
      await page.waitForFunction(() => document.activeElement?.textContent?.includes('All 2 exposures'));
      await page.keyboard.press('Home');
      await page.waitForFunction(() => document.activeElement?.textContent?.includes('This exposure'));
      assert.match(await current.innerText(), /IMG_0001\.jpg/);
      await shot(page, 'viewer-export-menu');
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Export 360° photo');
      assert.ok(await page.evaluate(() => location.hash.startsWith('#/photo/')), 'Escape in the menu left the viewer');

      // This exposure, through the save dialog.
      const single = join(work, 'single.jpg');
      appendFileSync(answers, `${single}\n`);
      await trigger.click();
      await current.click();
      await page.locator('.viewer-notice', { hasText: 'Saved single.jpg' }).waitFor({ timeout: 120000 });
      assert.ok(isJpeg(single), 'the exported exposure is not a JPEG');
      await shot(page, 'viewer-export-saved');

      // A cancelled dialog shows nothing new.
      appendFileSync(answers, '\n');
      await page.getByRole('button', { name: 'Dismiss viewer message' }).click();
      await trigger.click();
      await current.click();
      await page.waitForFunction(() => !document.querySelector('[aria-label="Export 360° photo"]')?.disabled);
      assert.equal(await page.locator('.viewer-notice').count(), 0);

      // All exposures, into a picked folder.
      appendFileSync(answers, `${out}\n`);
      await trigger.click();
      await all.click();
      await page.locator('.viewer-notice', { hasText: 'Saved 2 photos to “Stitched”' }).waitFor({ timeout: 120000 });
      const files = readdirSync(out).sort();
      assert.deepEqual(files, ['IMG_0001.jpg', 'IMG_0002.jpg']);
      for (const file of files) assert.ok(isJpeg(join(out, file)), `${file} is not a JPEG`);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
