// The stitched export of a two-lens recording in Chromium against the real program: a spherical
// MP4 that ffprobe reads and ffmpeg decodes whole, showing the scene; an export the page
// abandons is cancelled by the program. The export's transport (a socket to the program): batches
// that overtake one another make the file that batches sent one after another make, and a lost
// socket leaves no file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cameraRecording, encodedSamples, exportTransportScript, videoSamplesHash } from './export_transport.mjs';
import { withProgram } from './harness.mjs';
import { SHOTS_WANTED, shot, shotsFolder, watchPage } from './page_watch.mjs';
import { ffmpeg, ffprobe, sceneCellsShown, scenePicture, twoLensRecording } from './video_fixture.mjs';
import { openVideoFile, videoState } from './video_page.mjs';

// Polls a file-system condition against a generous deadline, so a busy machine only makes it slower.
async function until(condition, message, deadlineMs = 180000) {
  const end = Date.now() + deadlineMs;
  while (!condition()) {
    assert.ok(Date.now() < end, message);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const VIEWPORT = { width: 1100, height: 720 };
const LENS = 1920; // wide enough that 4K (3840 × 1920) is offered
const SECONDS = 1;
// Few frames: each is stitched and encoded at 4K in software, twice (the export and the one abandoned).
const RATE = 5;

const partials = (folder) => readdirSync(folder).filter((name) => name.endsWith('.partial'));

test('a two-lens recording exports a spherical MP4 of its scene', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-export-'));
  const answers = join(work, 'dialogs.txt');
  const scene = scenePicture(join(work, 'scene.png'), 2048);
  const recording = twoLensRecording(join(work, 'Orbit.mp4'), { scene, lens: LENS, seconds: SECONDS, rate: RATE });
  const exportPath = join(work, 'Orbit 360.mp4');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openVideoFile(page, answers, recording);
      await videoState(page);

      await page.keyboard.press('k');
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
      if (SHOTS_WANTED) execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', exportPath, '-frames:v', '1', join(shotsFolder(), 'video-export-frame.png')]);
      assert.ok(sceneCellsShown(exportPath) >= 0.9, 'the exported frame does not show the scene');

      // An export that the page abandons is cancelled: its partial file goes. The page is left once
      // it counts a frame done, which it does only after the program answered with the export's id;
      // its frames are held back, so the export cannot finish first however fast the machine is.
      const abandoned = join(work, 'Abandoned 360.mp4');
      appendFileSync(answers, `${abandoned}\n`);
      // The batches' socket opens but leads nowhere: no batch is ever answered.
      await page.routeWebSocket(/\/ipc\/video_export_append/, () => {});
      await exporter.getByRole('button', { name: 'Export…' }).click();
      await page.waitForFunction(() => Number(document.querySelector('[aria-label="Export progress"]')?.getAttribute('aria-valuenow')) > 0,
        null, { timeout: 240000 });
      assert.equal(partials(work).length, 1, 'the export did not start writing');
      await page.reload();
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await until(() => partials(work).length === 0, 'the abandoned export kept its partial file');
      assert.equal(existsSync(abandoned), false);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('batches that overtake one another make the file batches sent in turn make; a failed one leaves none', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-export-transport-'));
  const answers = join(work, 'dialogs.txt');
  const recording = cameraRecording(join(work, 'twin.insv'));
  // 800 small frames: four batches of 256 frames at most, sent at once.
  const clip = join(work, 'frames.mp4');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=64x32:rate=30', '-frames:v', '800', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '30', '-f', 'mp4', clip]);
  const { table, description } = encodedSamples(clip);
  writeFileSync(answers, `${recording}\n${clip}\n`);
  const script = await exportTransportScript();
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } }, async ({ page }) => {
      await page.evaluate(script);
      await page.evaluate((o) => window.lumivoraExportTransport.load(o), { recording, clip, table, description });

      // The first batch reaches the program only once two sent after it were answered. Each batch
      // is a call of two messages on the export's socket: its head (text), then its bytes.
      const together = join(work, 'together.mp4');
      appendFileSync(answers, `${together}\n`);
      let seen = 0;
      await page.routeWebSocket(/\/ipc\/video_export_append/, (socket) => {
        const server = socket.connectToServer();
        const held = [];
        let answered = 0;
        socket.onMessage((message) => {
          if (typeof message === 'string') seen += 1;
          if (seen === 1) held.push(message);
          else server.send(message);
        });
        server.onMessage((message) => {
          socket.send(message);
          if (++answered === 2) for (const message of held.splice(0)) server.send(message);
        });
      });
      await page.evaluate(() => window.lumivoraExportTransport.turn());
      await page.unrouteAll();
      assert.equal(seen, 4);
      const inTurn = join(work, 'in turn.mp4');
      appendFileSync(answers, `${inTurn}\n`);
      await page.evaluate(() => window.lumivoraExportTransport.oneAfterAnother(256));
      assert.ok(readFileSync(together).equals(readFileSync(inTurn)), 'the files differ');
      assert.equal(videoSamplesHash(together), videoSamplesHash(clip));

      // The second batch fails: the export says why and is cancelled, its partial file gone.
      const failed = join(work, 'failed.mp4');
      appendFileSync(answers, `${failed}\n`);
      seen = 0;
      await page.routeWebSocket(/\/ipc\/video_export_append/, (socket) => {
        const server = socket.connectToServer();
        socket.onMessage((message) => {
          if (typeof message === 'string' && ++seen === 2) socket.close({ code: 1011 });
          else if (seen !== 2) server.send(message);
        });
      });
      await assert.rejects(page.evaluate(() => window.lumivoraExportTransport.turn()), /The connection to the program was lost/);
      await page.unrouteAll();
      assert.deepEqual(partials(work), []);
      assert.equal(existsSync(failed), false);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
