// HEVC playback in the program's WebKitGTK window under Xvfb: a 2:1 360-degree HEVC clip on the
// sphere, then a two-lens HEVC recording stitched (from the lens decoder when the web view decodes
// HEVC in the page, else from its video elements). Each state is grabbed from the screen and the
// page reports what it shows. Not a test: it writes PNG files and prints the reports.
//
//   node tests/e2e/screens/webkit_video.mjs [out dir]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { patternClip, scenePicture, twoLensRecording } from '../video_fixture.mjs';
import { clickScreen, grabScreen, hasXvfb, runInWindow } from './webkit_window.mjs';

const out = process.argv[2] ?? join(tmpdir(), 'lumivora-webkit-video');
const SIZE = [1280, 800];
mkdirSync(out, { recursive: true });

// In the page: open each file in turn through the library's button, wait until it plays, report.
const SCRIPT = `(async () => {
  const emit = (data) => window.__LUMIVORA__.emit('check:video', data);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms) => { const end = performance.now() + ms; while (!test()) { if (performance.now() > end) return false; await sleep(100) } return true };
  const position = () => Number(document.querySelector('[aria-label="Video position"]')?.getAttribute('aria-valuenow'));
  const state = () => document.querySelector('[data-video-state]')?.dataset.videoState;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text) || b.getAttribute('aria-label') === text);
  // A recording with sound waits for a user's click (the web view's autoplay rule): ask for one.
  const centrePlay = () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play' && b.getBoundingClientRect().top > 100);
  try {
    await until(() => button('Open 360° Video…'), 60000);
    for (const name of ['hevc-sphere', 'hevc-two-lens']) {
      location.hash = '#/library';
      await until(() => button('Open 360° Video…'), 30000);
      button('Open 360° Video…').click();
      await until(() => state() === 'ready' || state() === 'error', 120000);
      await sleep(1500);
      const clicked = !!centrePlay();
      if (clicked) {
        const r = centrePlay().getBoundingClientRect();
        emit({ name: 'click', x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
      }
      const playing = await until(() => position() > 0.5 || state() === 'error', 60000);
      const report = { name, state: state(), playing, clicked, position: position(), pictures: document.querySelector('[data-video-pictures]')?.dataset.videoPictures ?? null,
        error: document.querySelector('[role=alert]')?.textContent.trim() ?? null,
        hevcElement: document.createElement('video').canPlayType('video/mp4; codecs="hvc1.1.6.L93.B0"'),
        hevcDecoder: typeof VideoDecoder === 'function' ? (await VideoDecoder.isConfigSupported({ codec: 'hvc1.1.6.L93.B0', codedWidth: 512, codedHeight: 512 }).catch(() => ({ supported: false }))).supported : false };
      emit(report);
      await sleep(2500);
    }
    emit({ name: 'done' });
  } catch (e) { emit({ name: 'done', error: String(e) }) }
})()`;

if (!hasXvfb()) {
  console.log('Xvfb missing');
  process.exit(0);
}
const work = mkdtempSync(join(tmpdir(), 'lumivora-webkit-video-'));
try {
  const sphere = patternClip(join(work, 'Harbour.mp4'), { width: 1024, height: 512, seconds: 20, codec: 'libx265' });
  const scene = scenePicture(join(work, 'scene.png'));
  const recording = twoLensRecording(join(work, 'Orbit.mp4'), { scene, lens: 512, seconds: 20, codec: 'libx265' });
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${sphere}\n${recording}\n`);
  await runInWindow({
    work, script: SCRIPT, answers, event: 'check:video', size: SIZE, timeoutMs: 600000,
    onEvent: (report, display) => {
      if (report.name === 'click') {
        clickScreen(display, report.x, report.y);
        return false;
      }
      if (report.name !== 'done') grabScreen(display, join(out, `webkit-${report.name}.png`), SIZE);
      console.log(JSON.stringify(report));
      return report.name === 'done';
    },
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
