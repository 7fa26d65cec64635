// An X server of its own: Xvfb picks a free display itself (-displayfd) and says which, so two
// tests starting at once can never share one and end each other's windows.
import { spawn } from 'node:child_process';

/** Starts Xvfb at `width`x`height`; resolves with its display (":N") and process once it serves. */
export function startXvfb([width, height]) {
  const xvfb = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let said = '';
    xvfb.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve({ display: `:${said.trim()}`, xvfb });
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended before it served a display (status ${code})`)));
  });
}
