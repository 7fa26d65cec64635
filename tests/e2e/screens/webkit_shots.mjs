// Runs a list of page steps in a WebKitGTK view (webkit_steps.py) under an Xvfb of its own
// against a running program, grabbing the screen after each step.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from './xvfb.mjs';

export async function shootSteps(program, steps, { work, out, width, height }) {
  const stepsFile = join(work, 'steps.json');
  writeFileSync(stepsFile, JSON.stringify(steps));
  const { display, xvfb } = await startXvfb([width, height]);
  try {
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
