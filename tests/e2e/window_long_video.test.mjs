// In the program's own WebKitGTK window under Xvfb: a long MP4 whose index (moov) sits after
// its media data, as cameras and ffmpeg write them, plays. The window's media player asks for
// the file without a range and reads on; an answer cut short never reaches the index.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ffmpeg } from './video_fixture.mjs';
import { hasXvfb, runInWindow } from './screens/webkit_window.mjs';

// In the page: open the file through the library's button and report once it has played
// past two seconds, or has failed; every five seconds until then it reports what the player
// holds, so that a stall says where it stopped.
const SCRIPT = `(() => {
  const emit = (data) => window.__LUMIVORA__.emit('check:long-video', data);
  const button = () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Open 360° Video…'));
  const position = () => Number(document.querySelector('[aria-label="Video position"]')?.getAttribute('aria-valuenow') ?? 0);
  const state = () => document.querySelector('[data-video-state]')?.dataset.videoState;
  let opened = false;
  let ticks = 0;
  const player = () => {
    const v = document.querySelector('video');
    if (!v) return null;
    const buffered = [...Array(v.buffered.length).keys()].map((i) => [v.buffered.start(i), v.buffered.end(i)]);
    return { readyState: v.readyState, networkState: v.networkState, paused: v.paused, currentTime: v.currentTime, buffered,
      error: v.error?.code ?? null };
  };
  const watch = setInterval(() => {
    if (++ticks % 50 === 0) emit({ progress: true, state: state(), position: position(), player: player() });
    if (!opened && button()) {
      opened = true;
      button().click();
    }
    const failed = state() === 'error';
    if (failed || position() > 2) {
      clearInterval(watch);
      emit({ state: state(), position: position(), error: document.querySelector('[role=alert]')?.textContent.trim() ?? null });
    }
  }, 100);
})()`;

// The moov box's place in the file: after the mdat box.
function indexIsLast(path) {
  const bytes = readFileSync(path);
  const order = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32BE(at);
    order.push(bytes.toString('latin1', at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return order.indexOf('moov') > order.indexOf('mdat');
}

test('a long video with its index last plays in the window', { skip: !hasXvfb() && 'no Xvfb on this machine' }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-window-video-'));
  try {
    const video = join(work, 'Walk through.mp4');
    // Noise keeps the pictures from compressing: the file is well over one answer's piece.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=8', '-vf', 'noise=alls=30:allf=t',
      '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '20', '-pix_fmt', 'yuv420p', '-g', '25', '-an', '-f', 'mp4', video]);
    assert.ok(statSync(video).size > 12 * 1024 * 1024, 'the clip is too small to need more than one piece');
    assert.ok(indexIsLast(video), 'ffmpeg wrote the index first');
    const answers = join(work, 'dialogs.txt');
    writeFileSync(answers, `${video}\n`);
    let progress = null;
    const report = await runInWindow({
      work, script: SCRIPT, answers, event: 'check:long-video', size: [1024, 680], timeoutMs: 240000,
      onEvent: (data) => (data.progress ? ((progress = data), false) : true),
    }).catch((error) => {
      throw new Error(`${error.message}; the page last saw ${JSON.stringify(progress)}`);
    });
    assert.equal(report.error, null, `the window could not play it: ${report.error}`);
    assert.ok(report.position > 2);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
