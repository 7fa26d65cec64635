// The video viewer in Chromium against the real program: a 360-degree MP4 plays on the sphere
// (the canvas keeps changing), a flat clip plays in its element, and keys pause and step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { boxDifference, shot, watchPage } from './page_watch.mjs';
import { openVideoFile, stagePicture, videoState } from './video_page.mjs';
import { patternClip } from './video_fixture.mjs';

const VIEWPORT = { width: 1280, height: 720 };

/** Waits until the stage shows a picture that differs from `before` (the video moved on). */
async function changedPicture(page, before, least = 0.5) {
  for (let tries = 0; tries < 60; tries += 1) {
    const next = await stagePicture(page);
    if (boxDifference(before, next, 0.48) > least) return next;
  }
  throw new Error('the stage never changed');
}

test('a 360-degree MP4 plays on the sphere and a flat clip in its element', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-video-'));
  const answers = join(work, 'dialogs.txt');
  // Long enough that it still plays after the slow screenshots of a busy machine.
  const sphere = patternClip(join(work, 'Beach.mp4'), { width: 1024, height: 512, seconds: 120 });
  const flat = patternClip(join(work, 'Walk.mp4'), { width: 640, height: 360, seconds: 10, sound: true });
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, sphere);
      await videoState(page);
      await page.getByRole('img', { name: 'Beach.mp4, 360° video. Drag to look around.' }).waitFor();
      const first = await stagePicture(page);
      await changedPicture(page, first);
      await shot(page, 'video-sphere-playing');
      assert.equal(await page.locator('.video-toolbar p').textContent(), '360° video');

      // Space pauses: the picture then holds still.
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
      const paused = await stagePicture(page);
      const again = await stagePicture(page);
      assert.ok(boxDifference(paused, again, 0.48) < 0.1, 'a paused video kept changing');
      // A frame step moves the element on by one frame (10 fps), and the picture with it.
      const at = await page.evaluate(() => document.querySelector('.media-pool video').currentTime);
      await page.keyboard.press('.');
      await page.waitForFunction((t) => Math.abs(document.querySelector('.media-pool video').currentTime - t) > 0.05, at);
      await changedPicture(page, again, 0.02);
      await shot(page, 'video-sphere-paused');

      await page.getByRole('button', { name: 'Back' }).first().click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));

      await openVideoFile(page, answers, flat);
      await videoState(page);
      const video = page.locator('.flat-video');
      await page.waitForFunction(() => document.querySelector('.flat-video')?.currentTime > 0.3);
      assert.equal(await video.evaluate((v) => v.videoWidth), 640);
      await shot(page, 'video-flat-playing');
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
