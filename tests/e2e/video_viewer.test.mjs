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
import { patternClip, repeatedClip } from './video_fixture.mjs';

// A small window (the program allows 800 x 480): the sphere is drawn again for every frame that
// plays, and the software renderer spends in proportion to its pixels.
const VIEWPORT = { width: 960, height: 540 };

// Screenshots of a loaded machine come slowly: the waits below go against a deadline on the clock.
const DEADLINE_MS = 60000;

/** Waits until the stage shows a picture that differs from `before` (the video moved on). */
async function changedPicture(page, before, least = 0.5) {
  const end = Date.now() + DEADLINE_MS;
  do {
    const next = await stagePicture(page);
    if (boxDifference(before, next, 0.48) > least) return next;
  } while (Date.now() < end);
  throw new Error('the stage never changed');
}

/** The picture once two screenshots in a row agree: the last frame drawn before a pause has landed. */
async function stillPicture(page, message) {
  const end = Date.now() + DEADLINE_MS;
  let last = await stagePicture(page);
  do {
    const next = await stagePicture(page);
    if (boxDifference(last, next, 0.48) < 0.1) return next;
    last = next;
  } while (Date.now() < end);
  throw new Error(message);
}

const FRAME_RATE = 10;
// The frame a time falls in, as the player counts them.
const frameAt = (t) => Math.floor(t * FRAME_RATE + 1e-6);

test('a 360-degree MP4 plays on the sphere and a flat clip in its element', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-video-'));
  const answers = join(work, 'dialogs.txt');
  // Long enough that it still plays after the slow screenshots of a busy machine: twelve seconds
  // encoded once and repeated, as the pattern keeps moving across each join.
  const sphere = repeatedClip(patternClip(join(work, 'Beach part.mp4'), { width: 1024, height: 512, seconds: 12, rate: FRAME_RATE }),
    join(work, 'Beach.mp4'), 10);
  const flat = patternClip(join(work, 'Walk.mp4'), { width: 640, height: 360, seconds: 10, sound: true });
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, sphere);
      await videoState(page);
      await page.getByRole('img', { name: 'Beach.mp4, 360° video. Drag to look around.' }).waitFor();
      assert.equal(await page.title(), 'Beach.mp4 — Lumivora');
      const first = await stagePicture(page);
      await changedPicture(page, first);
      await shot(page, 'video-sphere-playing');
      assert.equal(await page.locator('.video-toolbar p').textContent(), '360° video');

      // Space pauses: the picture then holds still.
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
      // The pause settles the element inside the frame of its time: the still picture is that frame.
      await page.waitForFunction(() => !document.querySelector('.media-pool video').seeking, null, { timeout: DEADLINE_MS });
      const paused = await stillPicture(page, 'a paused video kept changing');
      const again = await stagePicture(page);
      assert.ok(boxDifference(paused, again, 0.48) < 0.1, 'a paused video kept changing');
      // A frame step moves the element into the next frame, and the picture with it.
      const at = await page.evaluate(() => document.querySelector('.media-pool video').currentTime);
      await page.keyboard.press('.');
      await page.waitForFunction(({ next, rate }) => Math.floor(document.querySelector('.media-pool video').currentTime * rate + 1e-6) === next,
        { next: frameAt(at) + 1, rate: FRAME_RATE }, { timeout: DEADLINE_MS });
      await changedPicture(page, again, 0.02);
      await shot(page, 'video-sphere-paused');

      await page.getByRole('button', { name: 'Back' }).first().click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));

      await openVideoFile(page, answers, flat);
      await videoState(page);
      const video = page.locator('.flat-video');
      await page.waitForFunction(() => document.querySelector('.flat-video')?.currentTime > 0.3, null, { timeout: DEADLINE_MS });
      assert.equal(await video.evaluate((v) => v.videoWidth), 640);
      await shot(page, 'video-flat-playing');
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
