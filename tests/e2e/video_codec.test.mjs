// A video in a codec the web view lacks (HEVC in Chromium here) gets the error panel with the
// missing-codec help, not a black sphere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { shot } from './page_watch.mjs';
import { patternClip } from './video_fixture.mjs';
import { openVideoFile, videoState } from './video_page.mjs';

test('an HEVC 360-degree video in a browser without HEVC shows the missing-codec help', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-codec-'));
  const answers = join(work, 'dialogs.txt');
  const clip = patternClip(join(work, 'Harbour.mp4'), { width: 512, height: 256, seconds: 2, codec: 'libx265' });
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } }, async ({ page, program }) => {
      const hasHevc = await page.evaluate(() => document.createElement('video').canPlayType('video/mp4; codecs="hvc1.1.6.L93.B0"') !== '');
      await openVideoFile(page, answers, clip);
      if (hasHevc) {
        await videoState(page);
        return;
      }
      await videoState(page, 'error');
      const panel = page.getByRole('alert').filter({ hasText: 'This video could not be played' });
      await panel.getByText('This computer can’t play this video’s format.').waitFor();
      await panel.getByText('This video is in HEVC. Its decoder comes from your system’s packages.').waitFor();
      await shot(page, 'video-missing-codec');
      // The help opens this platform's codec page through the program.
      const log = join(program.home, 'opener.log');
      await Promise.all([
        page.waitForResponse((r) => r.url().includes('/ipc/app_open_external')),
        panel.getByRole('button', { name: 'How to add the HEVC codec' }).click(),
      ]);
      assert.ok(existsSync(log) && /\/desktop\/linux-codecs#hevc/.test(readFileSync(log, 'utf8')), 'the codec page was not opened');
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
