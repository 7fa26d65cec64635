// The batch export of edited photos in Chromium against the real program: two photos with saved
// edits and one without, exported from the library's selection into a folder that already holds
// one of the names, watched and closed in the export centre.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { pattern } from './library_fixture.mjs';
import { shot, watchPage } from './page_watch.mjs';

const ADJUSTMENTS = JSON.stringify({
  brilliance: 0, exposure: 0.6, highlights: 0, shadows: 0, brightness: 0, contrast: 12,
  blackPoint: 0, saturation: 0, vibrance: 0, warmth: 0, tint: 0, definition: 0,
});
const NO_AUTO = JSON.stringify({
  engineVersion: 'wic-direct2d-auto-v1', analysisMaximumEdge: 2048, sampling: 'cylindrical-equal-area-v1',
  filterNames: [], filters: [],
});

// Saves an edit of each named photo straight into the catalog, as a commit in the editor would.
function saveEdits(home, names) {
  const found = spawnSync('find', [home, '-name', 'library.sqlite3'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  assert.ok(found, 'no catalog in the program folders');
  const quote = (text) => `'${text.replaceAll("'", "''")}'`;
  const sql = `INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json,
    adjustments_json, revision, updated_at_ms)
    SELECT id, fingerprint, 1, 'wic-direct2d-auto-v1', ${quote(NO_AUTO)}, ${quote(ADJUSTMENTS)}, 1, 1765800000000
    FROM photos WHERE relative_path IN (${names.map(quote).join(', ')});`;
  const done = spawnSync('sqlite3', ['-cmd', '.timeout 10000', found, sql], { encoding: 'utf8' });
  assert.equal(done.status, 0, done.stderr);
}

const isJpeg = (path) => {
  const bytes = readFileSync(path);
  return bytes.length > 1000 && bytes[0] === 0xff && bytes[1] === 0xd8;
};

test('edited photos export into a folder as one batch, beside the files already there', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-batch-'));
  const folder = join(work, 'Trip');
  const out = join(work, 'Edited');
  mkdirSync(folder);
  mkdirSync(out);
  for (const name of ['alpha.jpg', 'beta.jpg', 'gamma.jpg']) pattern(join(folder, name), 1024, 512);
  writeFileSync(join(out, 'alpha-edited.jpg'), 'the user’s own file');
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: { width: 1280, height: 800 } } }, async ({ program, page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'gamma.jpg' }).waitFor({ timeout: 120000 });
      saveEdits(program.home, ['alpha.jpg', 'beta.jpg']);
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('.photo-card').length === 3, null, { timeout: 120000 });

      await page.getByRole('button', { name: 'Select', exact: true }).click();
      for (const name of ['alpha.jpg', 'beta.jpg', 'gamma.jpg']) await page.locator('.photo-card', { hasText: name }).click();
      const start = page.getByRole('button', { name: 'Export 2 edited' });
      await start.waitFor();

      // A cancelled folder choice starts nothing.
      appendFileSync(answers, '\n');
      await start.click();
      await page.waitForFunction(() => document.body.textContent.includes('Batch export cancelled. No photos were exported.'));
      assert.equal(await page.getByRole('dialog').count(), 0);

      appendFileSync(answers, `${out}\n`);
      await start.click();
      const live = () => page.$$eval('[aria-live]', (regions) => regions.map((r) => r.textContent.trim()).filter(Boolean));
      const dialog = page.getByRole('dialog', { name: 'Export complete' });
      await dialog.waitFor({ timeout: 180000 });
      await dialog.getByText('2 photos saved to Edited.').waitFor();
      await dialog.getByText('2 of 2 finished').waitFor();
      assert.equal(await dialog.getByText('Exported', { exact: true }).count(), 2);
      assert.equal(await dialog.getByRole('progressbar', { name: 'Batch export 100% complete' }).count(), 1);
      await shot(page, 'batch-export-complete');

      const files = readdirSync(out).sort();
      assert.deepEqual(files, ['alpha-edited-2.jpg', 'alpha-edited.jpg', 'beta-edited.jpg']);
      assert.equal(readFileSync(join(out, 'alpha-edited.jpg'), 'utf8'), 'the user’s own file');
      assert.ok(isJpeg(join(out, 'alpha-edited-2.jpg')) && isJpeg(join(out, 'beta-edited.jpg')));

      // Closing the finished job's dialog hides its launcher until the next job.
      await dialog.getByRole('button', { name: 'Done' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('button', { name: /^Open (completed batch export|batch export)/ }).count(), 0);

      // What the export said belongs to the library at that moment: another screen does not show it.
      await page.evaluate(() => { location.hash = '#/settings'; });
      await page.waitForFunction(() => [...document.querySelectorAll('[aria-live]')].every((r) => !/exported\.$|^Batch export/.test(r.textContent.trim())));
      assert.deepEqual((await live()).filter((text) => /export/i.test(text)), []);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
