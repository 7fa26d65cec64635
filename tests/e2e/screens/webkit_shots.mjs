// Runs a list of page steps in a WebKitGTK view (webkit_steps.py) under an Xvfb of its own
// against a running program, grabbing the screen after each step.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

function freeDisplay() {
  for (let n = 150; n < 400; n += 1) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  throw new Error('no free X display');
}

export async function shootSteps(program, steps, { work, out, width, height }) {
  const stepsFile = join(work, 'steps.json');
  writeFileSync(stepsFile, JSON.stringify(steps));
  const display = freeDisplay();
  const xvfb = spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
  try {
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display.slice(1)}`); i += 1) await new Promise((r) => setTimeout(r, 100));
    const script = fileURLToPath(new URL('webkit_steps.py', import.meta.url));
    const run = spawnSync('/usr/bin/python3', [script, program.url, stepsFile, out, String(width), String(height)], {
      env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 900000,
    });
    process.stdout.write(run.stdout);
    if (run.status !== 0) process.stderr.write(run.stderr);
  } finally {
    xvfb.kill();
  }
}
