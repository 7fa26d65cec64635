// Stitched playback and export of a 2 × 2880 × 2880 two-lens recording, against a plain <video>
// of one lens track in the same run: in the WebKitGTK window under Xvfb (when Xvfb is there) and
// in headless Chromium. Not a test: it prints a table.
//
//   node bench/video_viewer/run.mjs [--lens 2880] [--seconds 6] [--near] [--no-webkit] [--no-chromium]
//
// --near plays a still scene half a metre away whose calibration gives lens positions, so that
// playback and export also measure the seam.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os, { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withProgram } from '../../tests/e2e/harness.mjs';
import { clickScreen, hasXvfb, runInWindow } from '../../tests/e2e/screens/webkit_window.mjs';
import { ffmpeg, nearTwoLensRecording, twoLensRecording } from '../../tests/e2e/video_fixture.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
};
const lens = Number(option('lens', 2880));
const seconds = Number(option('seconds', 6));
const RATE = 30;
const CLIP_SECONDS = 4;
const pageBench = readFileSync(fileURLToPath(new URL('page_bench.js', import.meta.url)), 'utf8');

function recording(work) {
  if (args.includes('--near')) return nearTwoLensRecording(join(work, 'Bench.mp4'), { lens, seconds: CLIP_SECONDS, rate: RATE }).path;
  // A moving scene, so that every frame is a new picture.
  const scene = join(work, 'scene.mp4');
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${2 * lens}x${lens}:rate=${RATE}:duration=${CLIP_SECONDS}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '12', scene]);
  return twoLensRecording(join(work, 'Bench.mp4'), { scene, lens, seconds: CLIP_SECONDS, rate: RATE, loop: false });
}

async function chromiumRun(work, path) {
  const answers = join(work, 'chromium-dialogs.txt');
  writeFileSync(answers, `${path}\n${join(work, 'chromium-export.mp4')}\n`);
  return withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: { width: 1280, height: 720 } } }, async ({ page }) => {
    await page.getByRole('button', { name: 'Open 360° Video…' }).waitFor();
    return page.evaluate(`${pageBench}\nlumivoraVideoBench(${JSON.stringify({ path, seconds, frames: CLIP_SECONDS * RATE })})`);
  });
}

/** The page's result through the program's event stream, from the desktop window under Xvfb. */
async function webkitRun(work, path) {
  if (!hasXvfb()) return { skipped: 'Xvfb missing' };
  const answers = join(work, 'webkit-dialogs.txt');
  writeFileSync(answers, `${path}\n${join(work, 'webkit-export.mp4')}\n`);
  const script = `${pageBench}\nlumivoraVideoBench(${JSON.stringify({ path, seconds, frames: CLIP_SECONDS * RATE })})` +
    `.then((r) => window.__LUMIVORA__.emit('bench:video', r), (e) => window.__LUMIVORA__.emit('bench:video', { error: String(e) }));`;
  return runInWindow({
    work, script, answers, event: 'bench:video',
    onEvent: (data, display) => {
      if (!data.click) return true;
      clickScreen(display, data.click.x, data.click.y);
      return false;
    },
  });
}

const work = mkdtempSync(join(tmpdir(), 'lumivora-video-bench-'));
try {
  const path = recording(work);
  const rows = [];
  if (!args.includes('--no-webkit')) rows.push(['WebKitGTK (Xvfb)', await webkitRun(work, path).catch((e) => ({ error: String(e) }))]);
  if (!args.includes('--no-chromium')) rows.push(['Chromium (headless)', await chromiumRun(work, path).catch((e) => ({ error: String(e) }))]);
  const fps = (v) => (typeof v === 'number' ? v.toFixed(1) : '—');
  const kind = args.includes('--near') ? 'a still near scene, seam measured' : 'a moving scene, fixed seam (no lens positions)';
  console.log(`two lenses of ${lens} × ${lens}, ${RATE} fps, ${CLIP_SECONDS} s, ${kind}; playback measured over ${seconds} s; load ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log('| web view | plain <video>, one lens (fps) | stitched playback (fps) | pictures from | export (fps) | export size |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, r] of rows) {
    if (r.error || r.skipped) console.log(`| ${name} | ${r.error ?? r.skipped} | | | | |`);
    else console.log(`| ${name} | ${r.plainError ?? fps(r.plain)} | ${fps(r.stitched)} | ${r.decoded} | ${fps(r.export)} | ${r.size ?? r.status} |`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
