// Saving from a two-lens recording in Chromium against the real program: a 360-degree snapshot
// lands on disk with its photo-sphere tags and shows the scene, the stitched export is a
// spherical MP4 that ffprobe reads and ffmpeg decodes whole, and an export the page abandons is
// cancelled by the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { SHOTS, shot, watchPage } from './page_watch.mjs';
import { ffprobe, sceneColourAt, scenePicture, twoLensRecording } from './video_fixture.mjs';
import { openVideoFile, videoState } from './video_page.mjs';

const VIEWPORT = { width: 1100, height: 720 };
const LENS = 1920; // wide enough that 4K (3840 × 1920) is offered
const SECONDS = 2;
const RATE = 10;

/** RGB pixels of a picture file scaled to width × height. */
function rawPixels(path, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', `scale=${width}:${height}:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
}

/** Share of the scene's cells (sampled at their centres) that the equirectangular picture shows. */
function sceneCellsShown(path) {
  const width = 256;
  const height = 128;
  const pixels = rawPixels(path, width, height);
  let same = 0;
  let count = 0;
  for (let row = 0; row < 4; row += 1)
    for (let col = 0; col < 8; col += 1) {
      const yaw = -180 + (col + 0.5) * 45;
      const pitch = 90 - (row + 0.5) * 45;
      const x = Math.floor(((yaw + 180) / 360) * width);
      const y = Math.floor(((90 - pitch) / 180) * height);
      const at = (y * width + x) * 3;
      const want = sceneColourAt(yaw, pitch);
      if ([0, 1, 2].every((k) => Math.abs(pixels[at + k] - want[k]) <= 40)) same += 1;
      count += 1;
    }
  return same / count;
}

const partials = (folder) => readdirSync(folder).filter((name) => name.endsWith('.partial'));

test('a two-lens recording saves a 360-degree snapshot and exports a spherical MP4', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-export-'));
  const answers = join(work, 'dialogs.txt');
  const scene = scenePicture(join(work, 'scene.png'), 2048);
  const recording = twoLensRecording(join(work, 'Orbit.mp4'), { scene, lens: LENS, seconds: SECONDS, rate: RATE });
  const snapshotPath = join(work, 'Orbit snapshot.jpg');
  const exportPath = join(work, 'Orbit 360.mp4');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, recording);
      await videoState(page);

      // Snapshot: the whole sphere at the first frame, facing straight ahead.
      await page.keyboard.press('k');
      await page.keyboard.press('Home');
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
      assert.ok(text.includes(`<GPano:FullPanoWidthPixels>${2 * LENS}</GPano:FullPanoWidthPixels>`));
      const stream = ffprobe(snapshotPath).streams[0];
      assert.deepEqual([stream.width, stream.height], [2 * LENS, LENS]);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', snapshotPath, '-vf', 'scale=1024:512', join(SHOTS, 'video-snapshot-360.png')]);
      const shown = sceneCellsShown(snapshotPath);
      assert.ok(shown >= 0.9, `the snapshot shows only ${(shown * 100).toFixed(0)}% of the scene's cells`);
      await panel.getByRole('button', { name: 'Close snapshot controls' }).click();

      // Export at 4K in H.264.
      await page.getByRole('button', { name: 'Export 360° video' }).click();
      const exporter = page.getByRole('dialog', { name: 'Export 360° video' });
      await exporter.getByRole('button', { name: /^4K/ }).waitFor({ timeout: 60000 });
      await shot(page, 'video-export-panel');
      appendFileSync(answers, `${exportPath}\n`);
      await exporter.getByRole('button', { name: 'Export…' }).click();
      await exporter.getByRole('progressbar', { name: 'Export progress' }).waitFor();
      await shot(page, 'video-export-running');
      await exporter.getByText('Saved Orbit 360.mp4').waitFor({ timeout: 240000 });
      await shot(page, 'video-export-saved');
      const probed = ffprobe(exportPath);
      const video = probed.streams.find((s) => s.codec_type === 'video');
      assert.equal(video.codec_name, 'h264');
      assert.deepEqual([video.width, video.height], [3840, 1920]);
      assert.ok(probed.streams.some((s) => s.codec_type === 'audio'), 'the export lost the sound');
      const spherical = (video.side_data_list ?? []).find((d) => /spherical/i.test(d.side_data_type));
      assert.equal(spherical?.projection, 'equirectangular');
      const frames = execFileSync('ffmpeg', ['-v', 'error', '-i', exportPath, '-map', '0:v', '-f', 'framemd5', '-']).toString()
        .split('\n').filter((line) => line && !line.startsWith('#'));
      assert.equal(frames.length, SECONDS * RATE);
      const still = join(SHOTS, 'video-export-frame.png');
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', exportPath, '-frames:v', '1', still]);
      assert.ok(sceneCellsShown(still) >= 0.9, 'the exported frame does not show the scene');

      // An export that the page abandons is cancelled: its partial file goes.
      const abandoned = join(work, 'Abandoned 360.mp4');
      appendFileSync(answers, `${abandoned}\n`);
      await exporter.getByRole('button', { name: 'Export…' }).click();
      await exporter.getByRole('progressbar', { name: 'Export progress' }).waitFor();
      for (let tries = 0; partials(work).length === 0; tries += 1) {
        assert.ok(tries < 600, 'the export never started writing');
        await page.waitForTimeout(50);
      }
      await page.reload();
      for (let tries = 0; partials(work).length > 0; tries += 1) {
        assert.ok(tries < 600, 'the abandoned export kept its partial file');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.equal(existsSync(abandoned), false);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
