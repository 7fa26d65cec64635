// Stopping a tour search from its dialog in Chromium against the real program:
// the page returns to the video and says that nothing was kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { shot, watchPage } from './page_watch.mjs';
import { walkClip } from './walk_clip.mjs';

const VIEWPORT = { width: 960, height: 640 };
const LONG = { timeout: 240000 };

test('a search stopped from its dialog returns to the video with nothing kept', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-tour-'));
  const library = join(work, 'Walks');
  mkdirSync(library);
  walkClip(join(library, 'long walk.mp4'), 480, ['1,0,0', '12,0,1.5']);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${library}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'long walk.mp4' }).click(LONG);
      await page.getByRole('button', { name: 'Tour' }).click();
      await page.getByRole('button', { name: 'Find scenes' }).click();
      const dialog = page.getByRole('dialog', { name: 'Tour from video' });
      await dialog.getByText(/^\d+:\d\d of \d+:\d\d$/).waitFor(LONG);
      await dialog.getByRole('button', { name: 'Cancel…' }).click();
      await dialog.getByRole('heading', { name: 'Stop finding scenes?' }).waitFor();
      assert.match(await dialog.getByText(/^Lumivora is \d+% through this video/).textContent(), /not kept\.$/);
      await shot(page, 'tour-stop-question');
      await dialog.getByRole('button', { name: 'Stop', exact: true }).click();
      await page.getByText('Finding scenes stopped. Nothing was kept.').waitFor(LONG);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
