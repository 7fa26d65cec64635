// In the program's own WebKitGTK window under Xvfb: an export's batches go through the window's
// own route (its web process writes them to the append command itself) and make the file that
// the same batches sent over the export's socket make; a batch the program refuses reports the
// same text either way, and the refused export leaves no partial file. The page cannot add
// headers of its own to the route's requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cameraRecording, encodedSamples, exportTransportScript, videoSamplesHash } from './export_transport.mjs';
import { ffmpeg } from './video_fixture.mjs';
import { hasXvfb, runInWindow } from './screens/webkit_window.mjs';

// In the page: both routes' exports and refusals, said again every half second once done, so a
// report made before the test's event stream opened still reaches it.
const driver = (options) => `
(async () => {
  const t = lumivoraExportTransport;
  let said;
  try {
    await t.load(${JSON.stringify(options)});
    const own = typeof window.__LUMIVORA_EXPORT_APPEND__ === 'function';
    await t.turn();
    await t.turn(true);
    said = { own, refusedOwn: await t.refusedBatch(), refusedSocket: await t.refusedBatch(true), unsafe: null };
    // A line break would let the page add a header of its own to the request.
    try {
      window.__LUMIVORA_EXPORT_APPEND__('x\\r\\nX-Export-At: 0', '[]', 0, new Uint8Array(1), () => undefined);
    } catch (error) {
      said.unsafe = String(error?.message ?? error);
    }
  } catch (error) {
    said = { error: String(error?.message ?? error) };
  }
  const say = () => window.__LUMIVORA__.emit('check:window-export', said);
  say();
  setInterval(say, 500);
})();`;

test('the window\'s own route makes the file the socket makes and refuses in the same words', { skip: !hasXvfb() && 'no Xvfb on this machine' }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-window-export-'));
  try {
    const recording = cameraRecording(join(work, 'twin.insv'));
    // 800 small frames: four batches of 256 frames at most, sent at once.
    const clip = join(work, 'frames.mp4');
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=64x32:rate=30', '-frames:v', '800', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '30', '-f', 'mp4', clip]);
    const { table, description } = encodedSamples(clip);
    const [own, socket] = [join(work, 'own.mp4'), join(work, 'socket.mp4')];
    const answers = join(work, 'dialogs.txt');
    writeFileSync(answers, [recording, clip, own, socket, join(work, 'refused-own.mp4'), join(work, 'refused-socket.mp4'), ''].join('\n'));
    const script = `${await exportTransportScript()}\n${driver({ recording, clip, table, description })}`;
    const report = await runInWindow({ work, script, answers, event: 'check:window-export', size: [1024, 680], timeoutMs: 300000 });
    assert.equal(report.error, undefined, report.error);
    assert.equal(report.own, true, 'the window gave its page no route of its own');
    assert.ok(readFileSync(own).equals(readFileSync(socket)), 'the files differ');
    assert.equal(videoSamplesHash(own), videoSamplesHash(clip));
    assert.equal(report.refusedOwn?.message, 'The frames don’t match their bytes.');
    assert.deepEqual(report.refusedOwn, report.refusedSocket);
    assert.match(report.unsafe ?? '', /printable ASCII/);
    assert.deepEqual(readdirSync(work).filter((name) => name.endsWith('.partial') || name.startsWith('refused')), []);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
