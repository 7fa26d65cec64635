// A two-lens camera recording, rendered by ffmpeg from a known scene, plays stitched from its
// lens tracks decoded in the page, shows what the scene itself shows on the sphere, and saves a
// 360-degree snapshot that lands on disk with its photo-sphere tags and shows the scene. A
// recording of a scene half a metre away stitches at the distance its seam measures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { SHOTS_WANTED, shot, shotsFolder, watchPage } from './page_watch.mjs';
import {
  ffmpeg, ffprobe, filePixels, nearScenePicture, nearStitch, nearTwoLensRecording, sceneCellsShown, scenePicture, seamDifference,
  twoLensRecording,
} from './video_fixture.mjs';
import { openVideoFile, shownTime, stagePicture, videoState } from './video_page.mjs';

const VIEWPORT = { width: 960, height: 600 };

/**
 * Share of sampled pixels whose colours agree within `tolerance`: a grid over the stage between
 * the toolbar and the controls, which differ between the two videos.
 */
function agreement(a, b, tolerance = 40) {
  let same = 0;
  let count = 0;
  for (let fy = 0.14; fy < 0.84; fy += 0.02)
    for (let fx = 0.03; fx < 0.97; fx += 0.02) {
      const pa = (Math.floor(fy * a.height) * a.width + Math.floor(fx * a.width)) * a.channels;
      const pb = (Math.floor(fy * b.height) * b.width + Math.floor(fx * b.width)) * b.channels;
      let worst = 0;
      for (let k = 0; k < 3; k += 1) worst = Math.max(worst, Math.abs(a.pixels[pa + k] - b.pixels[pb + k]));
      if (worst <= tolerance) same += 1;
      count += 1;
    }
  return same / count;
}

// The same views of a paused video: straight ahead, turned round to the back, and down at the seam.
async function views(page) {
  const pictures = [];
  const turn = async (key, times) => {
    for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
  };
  await page.keyboard.press('0');
  pictures.push(await stagePicture(page));
  await turn('ArrowRight', 11); // 88°: the seam between the lenses runs through the middle
  pictures.push(await stagePicture(page));
  await turn('ArrowRight', 11); // 176°: the back lens
  await turn('ArrowUp', 5); // and 30° up
  pictures.push(await stagePicture(page));
  return pictures;
}

async function pausedAt(page, seconds) {
  await page.keyboard.press('k');
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  await page.keyboard.press('Home');
  await page.waitForFunction(
    (t) => Math.abs(Number(document.querySelector('[aria-label="Video position"]')?.getAttribute('aria-valuenow')) - t) < 0.2,
    seconds,
  );
}

test('a two-lens recording plays stitched from its decoded tracks and matches its scene', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-stitch-'));
  const answers = join(work, 'dialogs.txt');
  const scene = scenePicture(join(work, 'scene.png'));
  const sceneVideo = join(work, 'Scene.mp4');
  ffmpeg(['-loop', '1', '-framerate', '10', '-t', '3', '-i', scene, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-f', 'mp4', sceneVideo]);
  const lens = 512;
  const recording = twoLensRecording(join(work, 'Orbit.mp4'), { scene, lens });
  const snapshotPath = join(work, 'Orbit snapshot.jpg');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, sceneVideo);
      await videoState(page);
      await pausedAt(page, 0);
      const expected = await views(page);
      await page.getByRole('button', { name: 'Back' }).first().click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));

      await openVideoFile(page, answers, recording);
      await videoState(page);
      assert.equal(await page.locator('[data-video-pictures]').getAttribute('data-video-pictures'), 'decoder');
      assert.equal(await page.locator('.video-toolbar p').textContent(), 'Orbit Two');
      // The clock runs: the shown time moves on while the decoder keeps the lenses in step.
      await page.waitForFunction(() => Number(document.querySelector('[aria-label="Video position"]')?.getAttribute('aria-valuenow')) > 0.5);
      await shot(page, 'video-stitched-playing');
      await pausedAt(page, 0);
      const stitched = await views(page);
      await shot(page, 'video-stitched-back');
      for (const [i, picture] of stitched.entries()) {
        const share = agreement(expected[i], picture);
        assert.ok(share > 0.85, `view ${i}: only ${(share * 100).toFixed(1)}% of the stitched picture matches the scene`);
      }

      // Snapshot: the whole sphere at the first frame, facing straight ahead.
      await page.keyboard.press('0');
      await page.keyboard.press('Shift+S');
      const panel = page.getByRole('dialog', { name: 'Capture snapshot' });
      await panel.getByRole('img', { name: 'The whole 360° photo, with your view marked' }).locator('img').waitFor();
      await shot(page, 'video-snapshot-panel');
      appendFileSync(answers, `${snapshotPath}\n`);
      await panel.getByRole('button', { name: 'Save 360° photo…' }).click();
      await panel.getByText(/^Saved in /).waitFor({ timeout: 120000 });
      const jpeg = readFileSync(snapshotPath);
      assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
      const text = jpeg.toString('latin1');
      assert.ok(text.includes('http://ns.adobe.com/xap/1.0/\0'), 'the photo has no XMP packet');
      assert.ok(text.includes('<GPano:ProjectionType>equirectangular</GPano:ProjectionType>'));
      assert.ok(text.includes(`<GPano:FullPanoWidthPixels>${2 * lens}</GPano:FullPanoWidthPixels>`));
      const stream = ffprobe(snapshotPath).streams[0];
      assert.deepEqual([stream.width, stream.height], [2 * lens, lens]);
      if (SHOTS_WANTED) execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', snapshotPath, '-vf', 'scale=1024:512', join(shotsFolder(), 'video-snapshot-360.png')]);
      const shown = sceneCellsShown(snapshotPath);
      assert.ok(shown >= 0.9, `the snapshot shows only ${(shown * 100).toFixed(0)}% of the scene's cells`);
      await panel.getByRole('button', { name: 'Close snapshot controls' }).click();

      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a near scene stitches at the distance the seam measures, not at the usual 2 m', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-seam-'));
  const answers = join(work, 'dialogs.txt');
  const lens = 512;
  const { path: recording, pictures } = nearTwoLensRecording(join(work, 'Near.mp4'), { lens, distance: 0.5 });
  const snapshotPath = join(work, 'Near snapshot.jpg');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, recording);
      await videoState(page);
      assert.equal(await page.locator('[data-video-pictures]').getAttribute('data-video-pictures'), 'decoder');
      await pausedAt(page, 0);
      await page.keyboard.press('0');
      await page.keyboard.press('ArrowRight');
      for (let i = 0; i < 10; i += 1) await page.keyboard.press('ArrowRight'); // look along the seam
      await shot(page, 'video-seam-measured');
      await page.keyboard.press('0');
      await page.keyboard.press('Shift+S');
      const panel = page.getByRole('dialog', { name: 'Capture snapshot' });
      await panel.getByRole('img', { name: 'The whole 360° photo, with your view marked' }).locator('img').waitFor();
      appendFileSync(answers, `${snapshotPath}\n`);
      await panel.getByRole('button', { name: 'Save 360° photo…' }).click();
      await panel.getByText(/^Saved in /).waitFor({ timeout: 120000 });
      assert.deepEqual(watch.problems(), []);
    });
    const width = 2 * lens;
    if (SHOTS_WANTED) execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', snapshotPath, '-vf', 'scale=1024:512', join(shotsFolder(), 'video-seam-snapshot-360.png')]);
    const scene = nearScenePicture(width);
    const shown = filePixels(snapshotPath);
    const [atUsual, atTrue] = [0.5, 2].map((inverse) => nearStitch(pictures, lens, inverse, width));
    // Against the scene: even through the snapshot's resampling, the seam matches the scene better
    // than a sharp stitch at the usual 2 m does.
    const shownError = seamDifference(shown, scene, width);
    const usualError = seamDifference(atUsual, scene, width);
    assert.ok(shownError < usualError, `near the seam the snapshot differs from the scene by ${shownError.toFixed(1)}, a 2 m stitch by ${usualError.toFixed(1)}`);
    // Against the two stitches of the same lens pictures: the snapshot is the one at half a metre.
    const [fromUsual, fromTrue] = [atUsual, atTrue].map((picture) => seamDifference(shown, picture, width));
    assert.ok(fromTrue < fromUsual / 2, `the snapshot differs from a 0.5 m stitch by ${fromTrue.toFixed(1)}, from a 2 m one by ${fromUsual.toFixed(1)}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
