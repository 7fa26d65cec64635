// The program's own WebKitGTK window under Xvfb, with a script run in its page after load; the
// page reports back through the program's event stream (`window.__LUMIVORA__.emit`).
import { spawn, spawnSync } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { programPath } from '../harness.mjs';
import { startXvfb } from './xvfb.mjs';

export const hasXvfb = () => existsSync('/usr/bin/Xvfb');

/** Grabs the whole X screen into a PNG. */
export function grabScreen(display, path, [width, height]) {
  spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', `${width}x${height}`, '-i', `${display}+0,0`, '-frames:v', '1', path]);
}

// A real pointer click through the X test extension: the page sees a user's gesture.
const CLICK = `
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6"); xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = x11.XOpenDisplay(sys.argv[1].encode())
xtst.XTestFakeMotionEvent(ctypes.c_void_p(d), -1, int(sys.argv[2]), int(sys.argv[3]), 0)
xtst.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 1, 0)
xtst.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 0, 0)
x11.XFlush(ctypes.c_void_p(d))
x11.XCloseDisplay(ctypes.c_void_p(d))
`;

/** Clicks the screen at (x, y). */
export function clickScreen(display, x, y) {
  spawnSync('/usr/bin/python3', ['-c', CLICK, display, String(x), String(y)]);
}

const gone = (pid) => {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
};

/**
 * Ends the program and the web view's processes it started (its process group), and resolves
 * once none is left: they write their cache in the test's folder until they end, so a folder
 * removed before then fails to go. After `ms` they are killed outright. Answers how the program
 * ended: the SIGTERM must end it with status 0.
 */
async function endGroup(child, ms = 30000) {
  const group = -child.pid;
  const exited = child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve({ code: child.exitCode, signal: child.signalCode })
    : new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ended = async (signal, within) => {
    const until = Date.now() + within;
    try {
      process.kill(group, signal);
    } catch {
      return; // none left
    }
    while (!gone(group) && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 50));
  };
  await ended('SIGTERM', ms);
  await ended('SIGKILL', 5000);
  return exited;
}

/**
 * Starts Xvfb and the program's window with `script` run in the page; calls `onEvent(data, display)`
 * for each event named `event` until it returns true (then resolves with that data). `answers` is
 * the dialog answers file.
 */
export async function runInWindow({ work, script, answers, event, onEvent = () => true, size = [1280, 800], timeoutMs = 1800000 }) {
  const { display, xvfb } = await startXvfb(size);
  const home = join(work, `window-home-${display.slice(1)}`);
  for (const dir of ['config', 'data', 'cache', 'run']) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const program = spawn(programPath, [], {
    env: {
      ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      LUMIVORA_PRINT_PAGE_URL: '1', LUMIVORA_TEST_WINDOW_SCRIPT: script, LUMIVORA_TEST_DIALOG_ANSWERS: answers,
      LUMIVORA_TEST_OPENER_LOG: join(home, 'opener.log'), HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let timer = null;
  let answered = false;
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
    const reported = await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no "${event}" event in time`)), timeoutMs);
      const request = http.get({ host: '127.0.0.1', port: page.port, path: `/events?t=${token}`, headers: { Host: page.host } }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          text += chunk;
          const pattern = new RegExp(`event: ${event}\\ndata: (.*)\\n`, 'g');
          let found;
          let last = 0;
          while ((found = pattern.exec(text))) {
            last = pattern.lastIndex;
            const data = JSON.parse(found[1]);
            if (onEvent(data, display)) {
              request.destroy();
              resolve(data);
              return;
            }
          }
          text = text.slice(last);
        });
        response.on('end', () => reject(new Error('the event stream ended')));
      });
      request.on('error', reject);
    });
    answered = true;
    return reported;
  } finally {
    clearTimeout(timer);
    const end = await endGroup(program);
    xvfb.kill('SIGTERM');
    if (answered && end.code !== 0) throw new Error(`the program ended with ${end.signal ?? `status ${end.code}`} after SIGTERM`);
  }
}
