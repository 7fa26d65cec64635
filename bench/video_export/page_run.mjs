// The export of a stitched video as the page sends it, against `ffmpeg -c copy` writing the same
// samples into a new MP4, in the same run: the program's WebKitGTK window under Xvfb (when Xvfb
// and the window library are there), and headless Chromium on the program's page, driven through
// the test harness and, since the harness's driver also receives every request body, over the
// browser's debugging pipe with script evaluation only. The samples
// (about --mb, default 300, of noisy H.264 at 1920 × 960, as video_export_bench makes them) are
// read into the page once; each turn hands them to the export's transport as the encoder hands
// its chunks and finishes the export, timed in the page from the save dialog to the saved file.
// Each turn's file must hold the clip's samples byte for byte. Not a test: it prints a table.
//
// The window sends through its own route: the program's extension in the web process writes each
// batch, as a typed array, straight to the append command on a loopback connection of its own
// (two, so one batch travels while the program writes the one before); its row runs turn about
// with the same export over the WebSocket in the same program. Over the WebSocket (and equally a
// URI scheme of the window's own, whose POST body the UI process reads), one of the web
// process's IPC threads copies each 8 MiB batch into fresh shared memory on its way to the
// network process (about 6 CPU-seconds a GB, about 100 MB/s), and that copy binds. Probed alone,
// the extension wrote 8 MiB arrays at 2-4 GB/s against the WebSocket's 130-150 MB/s (load 13-17).
// Filling a batch's buffer again once answered, not a fresh one each time, took the zeroing and
// page faults (about as much as the sending) off the page's thread.
// Figures, x ffmpeg -c copy (median of 5 turns): the window over the WebSocket 5.06 on a quiet
// machine; in two runs at loads of 9-14 and 15-20, its own route 1.39 and 1.39 against the
// WebSocket's 5.18 and 4.56 in the same run.
// About a third of the own route's time is the finishing command (the file's index and flush).
//
//   node bench/video_export/page_run.mjs [--mb 300] [--turns 5] [--no-chromium] [--no-harness] [--no-webkit]
//
// LUMIVORA_PROGRAM names the program to drive (this tree's build by default), and
// LUMIVORA_BENCH_FRONTEND the front end whose modules the page's side is bundled from.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { cameraRecording, encodedSamples, exportTransportScript, videoSamplesHash } from '../../tests/e2e/export_transport.mjs';
import { openPage, programPath, startProgram } from '../../tests/e2e/harness.mjs';
import { hasXvfb } from '../../tests/e2e/screens/webkit_window.mjs';
import { startXvfb } from '../../tests/e2e/screens/xvfb.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
};
const MB = Number(option('mb', 300));
const TURNS = Number(option('turns', 5));

const chromiumPath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));
const ffmpeg = (list) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...list], { stdio: ['ignore', 'ignore', 'inherit'] });
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

// The encoder's output: noise at a fixed quantiser, about 2.2 MB a frame.
function samples(path) {
  const frames = Math.max(1, Math.round(MB / 2.2));
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=1920x960:rate=30,noise=alls=60:allf=t', '-frames:v', String(frames), '-c:v', 'libx264',
    '-preset', 'ultrafast', '-qp', '4', '-g', '30', '-pix_fmt', 'yuv420p', '-f', 'mp4', path]);
  return encodedSamples(path);
}

function ffmpegCopy(clip, out) {
  const start = process.hrtime.bigint();
  ffmpeg(['-i', clip, '-map', '0:v', '-c', 'copy', '-f', 'mp4', out]);
  const s = seconds(start);
  rmSync(out);
  return s;
}

// Runs the turns: ffmpeg's copy, then each of the page's exports (`exportOnce(path)` answers its
// seconds), taken in turn first so that none always runs on the machine another just warmed.
// Answers each export's rows.
async function turns(work, clip, hash, answers, exports) {
  const rows = exports.map(() => []);
  for (let i = 0; i < TURNS; i++) {
    const reference = ffmpegCopy(clip, join(work, 'copied.mp4'));
    for (let k = 0; k < exports.length; k++) {
      const which = (i + k) % exports.length;
      const out = join(work, `exported-${i}-${which}.mp4`);
      appendFileSync(answers, `${out}\n`);
      const page = await exports[which](out);
      if (videoSamplesHash(out) !== hash) throw new Error(`turn ${i}: the exported file does not hold the clip's samples`);
      rmSync(out);
      rows[which].push({ page, reference, ratio: page / reference });
    }
  }
  return rows;
}

async function chromiumRun(work, script, made) {
  const answers = join(work, 'chromium-dialogs.txt');
  writeFileSync(answers, `${made.recording}\n${made.clip}\n`);
  const program = await startProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } });
  let browser = null;
  try {
    browser = await openPage(program);
    const { page } = browser;
    await page.evaluate(script);
    await page.evaluate((o) => window.lumivoraExportTransport.load(o), made.options);
    const [rows] = await turns(work, made.clip, made.hash, answers, [async () => (await page.evaluate(() => window.lumivoraExportTransport.turn())) / 1e3]);
    return rows;
  } finally {
    await browser?.close();
    await program.stop();
  }
}

// Chromium driven over its debugging pipe with nothing but script evaluation: the harness's
// driver watches the network, and the browser then hands it every request body (Base64) too.
async function plainChromiumRun(work, script, made) {
  const answers = join(work, 'plain-chromium-dialogs.txt');
  writeFileSync(answers, `${made.recording}\n${made.clip}\n`);
  const program = await startProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } });
  const profile = mkdtempSync(join(tmpdir(), 'lumivora-chromium-'));
  const browser = spawn(chromiumPath, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync',
    '--disable-background-networking', '--disable-component-update', '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  try {
    let id = 0;
    const pending = new Map();
    let text = '';
    browser.stdio[4].on('data', (chunk) => {
      text += chunk;
      for (let end; (end = text.indexOf('\0')) >= 0; text = text.slice(end + 1)) {
        const message = JSON.parse(text.slice(0, end));
        pending.get(message.id)?.(message);
        pending.delete(message.id);
      }
    });
    const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
      const n = ++id;
      pending.set(n, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
      browser.stdio[3].write(JSON.stringify({ id: n, method, params, sessionId }) + '\0');
    });
    const { targetId } = await send('Target.createTarget', { url: program.url });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    };
    const end = Date.now() + 120000;
    while (!(await evaluate("Boolean(window.__LUMIVORA__) && document.title.endsWith(' — Lumivora')"))) {
      if (Date.now() > end) throw new Error('the page did not load');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await evaluate(script);
    await evaluate(`lumivoraExportTransport.load(${JSON.stringify(made.options)})`);
    const [rows] = await turns(work, made.clip, made.hash, answers, [async () => (await evaluate('lumivoraExportTransport.turn()')) / 1e3]);
    return rows;
  } finally {
    if (browser.exitCode === null) {
      const ended = new Promise((resolve) => browser.once('exit', resolve));
      browser.kill('SIGTERM');
      await ended;
    }
    await program.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}

// The program's own window, whose page runs a turn on each "bench:go" event and answers with a
// "bench:export" event.
async function webkitRun(work, script, made) {
  const answers = join(work, 'webkit-dialogs.txt');
  writeFileSync(answers, `${made.recording}\n${made.clip}\n`);
  const { display, xvfb } = await startXvfb([1280, 800]);
  const home = join(work, 'window-home');
  for (const dir of ['config', 'data', 'cache', 'run']) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const program = spawn(programPath, [], {
    env: {
      ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1', LUMIVORA_PRINT_PAGE_URL: '1',
      LUMIVORA_TEST_WINDOW_SCRIPT: `${script}\nlumivoraExportTransport.serve(${JSON.stringify(made.options)});`,
      LUMIVORA_TEST_DIALOG_ANSWERS: answers, LUMIVORA_TEST_OPENER_LOG: join(home, 'opener.log'), HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'run'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let events = null;
  try {
    const url = new URL(await new Promise((resolve, reject) => {
      let out = '';
      let err = '';
      program.stdout.on('data', (d) => {
        out += d;
        const found = /https?:\/\/\S+/.exec(out);
        if (found) resolve(found[0]);
      });
      program.stderr.on('data', (d) => (err += d));
      program.on('exit', () => reject(new Error(`the program ended before it printed its address: ${err.slice(-400)}`)));
    }));
    const token = url.searchParams.get('t');
    // The program routes by host name; Node does not resolve *.localhost, so connect by address.
    const options = { host: '127.0.0.1', port: url.port, headers: { Host: url.host } };
    // The page says it is ready until the first "go"; a turn answers once.
    let ready = null;
    const isReady = new Promise((resolve) => (ready = resolve));
    let answered = null;
    events = http.get({ ...options, path: `/events?t=${token}` }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        text += chunk;
        for (let m; (m = /event: bench:export\ndata: (.*)\n/.exec(text)); text = text.slice(m.index + m[0].length)) {
          const said = JSON.parse(m[1]);
          if ('ready' in said) ready(said);
          else answered?.(said);
        }
      });
    });
    const go = (how) => new Promise((resolve, reject) => {
      const request = http.request({
        ...options, method: 'POST', path: '/shell/event.emit?event=bench%3Ago',
        headers: { ...options.headers, Origin: url.origin, 'X-Lumivora-Token': token, 'Content-Type': 'application/json' },
      }, (response) => response.resume().on('end', () => (response.statusCode === 200 ? resolve() : reject(new Error(`go: ${response.statusCode}`)))));
      request.on('error', reject);
      request.end(JSON.stringify(how));
    });
    const first = await Promise.race([isReady, new Promise((resolve) => (answered = resolve))]);
    if (first.error) throw new Error(first.error);
    // The window's own route and, in the same program, the socket it replaced.
    const exportVia = (socket) => async () => {
      const said = new Promise((resolve) => (answered = resolve));
      await go({ socket });
      const result = await said;
      if (result.error) throw new Error(result.error);
      return result.ms / 1e3;
    };
    return await turns(work, made.clip, made.hash, answers, [exportVia(false), exportVia(true)]);
  } finally {
    events?.destroy();
    program.kill('SIGTERM');
    xvfb.kill('SIGTERM');
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');

const work = mkdtempSync(join(tmpdir(), 'lumivora-page-export-bench-'));
try {
  const clip = join(work, 'encoded.mp4');
  const made = { clip, recording: cameraRecording(join(work, 'twin.insv')), ...samples(clip) };
  made.hash = videoSamplesHash(clip);
  made.options = { recording: made.recording, clip, table: made.table, description: made.description };
  const script = await exportTransportScript(process.env.LUMIVORA_BENCH_FRONTEND);
  const before = load();
  const results = [];
  if (!args.includes('--no-chromium')) {
    if (!args.includes('--no-harness')) results.push(['Chromium (headless), through the harness', await chromiumRun(work, script, made).catch((e) => e)]);
    results.push(['Chromium (headless), script evaluation only', await plainChromiumRun(work, script, made).catch((e) => e)]);
  }
  const windowRows = ['WebKitGTK window (Xvfb), its own route', 'WebKitGTK window (Xvfb), socket'];
  const windowRun = args.includes('--no-webkit') ? new Error('skipped (--no-webkit)')
    : !hasXvfb() ? new Error('Xvfb missing') : await webkitRun(work, script, made).catch((e) => e);
  windowRows.forEach((name, k) => results.push([name, windowRun instanceof Error ? windowRun : windowRun[k]]));
  console.log(`${(made.bytes / 1e6).toFixed(0)} MB of samples in ${made.table.length} frames, ${TURNS} turns; load before ${before}, after ${load()}`);
  console.log('| web view | export (ms, median) | ffmpeg -c copy (ms, median) | x ffmpeg (median of turns) | turns |');
  console.log('|---|---|---|---|---|');
  for (const [name, rows] of results) {
    if (rows instanceof Error) console.log(`| ${name} | ${rows.message} | | | |`);
    else console.log(`| ${name} | ${(median(rows.map((r) => r.page)) * 1e3).toFixed(0)} | ${(median(rows.map((r) => r.reference)) * 1e3).toFixed(0)} | ${median(rows.map((r) => r.ratio)).toFixed(2)} | ${rows.map((r) => r.ratio.toFixed(2)).join(' ')} |`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
