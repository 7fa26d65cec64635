// Stitched playback and export of a 2 × 2880 × 2880 two-lens recording, against a plain <video>
// of one lens track in the same run: in the WebKitGTK window under Xvfb (when Xvfb is there) and
// in headless Chromium. Not a test: it prints a table.
//
//   node bench/video_viewer/run.mjs [--lens 2880] [--seconds 6] [--no-webkit] [--no-chromium]
import { spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { programPath, withProgram } from '../../tests/e2e/harness.mjs';
import { ffmpeg, twoLensRecording } from '../../tests/e2e/video_fixture.mjs';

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
    return page.evaluate(`(${pageBench.trim().replace(/^async function lumivoraVideoBench/, 'async function')})(${JSON.stringify({ path, seconds, frames: CLIP_SECONDS * RATE })})`);
  });
}

/** The page's result through the program's event stream, from the desktop window under Xvfb. */
async function webkitRun(work, path) {
  if (!existsSync('/usr/bin/Xvfb')) return { skipped: 'Xvfb missing' };
  const display = ':' + (70 + Math.floor(Math.random() * 20));
  const xvfb = spawn('/usr/bin/Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const home = join(work, 'webkit-home');
  for (const dir of ['config', 'data', 'cache', 'run']) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const answers = join(work, 'webkit-dialogs.txt');
  writeFileSync(answers, `${path}\n${join(work, 'webkit-export.mp4')}\n`);
  const script = `${pageBench}\nlumivoraVideoBench(${JSON.stringify({ path, seconds, frames: CLIP_SECONDS * RATE })})` +
    `.then((r) => window.__LUMIVORA__.emit('bench:video', r), (e) => window.__LUMIVORA__.emit('bench:video', { error: String(e) }));`;
  await new Promise((resolve) => setTimeout(resolve, 800));
  const program = spawn(programPath, [], {
    env: {
      ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      LUMIVORA_PRINT_PAGE_URL: '1', LUMIVORA_TEST_WINDOW_SCRIPT: script, LUMIVORA_TEST_DIALOG_ANSWERS: answers,
      LUMIVORA_TEST_OPENER_LOG: join(home, 'opener.log'), HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    const url = await new Promise((resolve, reject) => {
      let out = '';
      program.stdout.on('data', (d) => {
        out += d;
        const found = /https?:\/\/\S+/.exec(out);
        if (found) resolve(found[0]);
      });
      let err = '';
      program.stderr.on('data', (d) => (err += d));
      program.on('exit', () => reject(new Error(`the program ended before it printed its address: ${err.slice(-400)}`)));
    });
    const page = new URL(url);
    const token = page.searchParams.get('t');
    // The program routes by host name; Node does not resolve *.localhost, so connect by address.
    return await new Promise((resolve, reject) => {
      const request = http.get({ host: '127.0.0.1', port: page.port, path: `/events?t=${token}`, headers: { Host: page.host } }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          text += chunk;
          const found = /event: bench:video\ndata: (.*)\n/.exec(text);
          if (found) {
            request.destroy();
            resolve(JSON.parse(found[1]));
          }
        });
        response.on('end', () => reject(new Error('the event stream ended')));
      });
      request.on('error', reject);
    });
  } finally {
    program.kill('SIGTERM');
    xvfb.kill('SIGTERM');
  }
}

const work = mkdtempSync(join(tmpdir(), 'lumivora-video-bench-'));
try {
  const path = recording(work);
  const rows = [];
  if (!args.includes('--no-webkit')) rows.push(['WebKitGTK (Xvfb)', await webkitRun(work, path).catch((e) => ({ error: String(e) }))]);
  if (!args.includes('--no-chromium')) rows.push(['Chromium (headless)', await chromiumRun(work, path).catch((e) => ({ error: String(e) }))]);
  const fps = (v) => (typeof v === 'number' ? v.toFixed(1) : '—');
  console.log(`two lenses of ${lens} × ${lens}, ${RATE} fps, ${CLIP_SECONDS} s; playback measured over ${seconds} s`);
  console.log('| web view | plain <video>, one lens (fps) | stitched playback (fps) | pictures from | export (fps) | export size |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, r] of rows) {
    if (r.error || r.skipped) console.log(`| ${name} | ${r.error ?? r.skipped} | | | | |`);
    else console.log(`| ${name} | ${fps(r.plain)} | ${fps(r.stitched)} | ${r.decoded} | ${fps(r.export)} | ${r.size ?? r.status} |`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
