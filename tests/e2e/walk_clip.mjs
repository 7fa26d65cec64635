// Rendered walk-through clips for the tour tests. Rendering one costs several processor-seconds
// and two test files walk the same path, so each clip is rendered once per build of the clip
// maker and copied into the test's own folder.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, renameSync, rmSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { programPath } from './harness.mjs';

const clipMaker = join(dirname(programPath), '../../tests/tours/tour/make_walk_clip');
const renderedClips = join(dirname(programPath), '../../tests/e2e/walk-clips');

/** Writes the clip of `stretches` ("seconds,turn,speed" each) at `width` to `path`. */
export function walkClip(path, width, stretches) {
  const maker = statSync(clipMaker);
  const key = createHash('sha256').update(JSON.stringify([maker.mtimeMs, maker.size, width, stretches])).digest('hex').slice(0, 16);
  const rendered = join(renderedClips, `${key}.mp4`);
  if (!existsSync(rendered)) {
    mkdirSync(renderedClips, { recursive: true });
    // Rendered beside its place and renamed into it, so a test running at the same time never copies half a clip.
    const partial = join(renderedClips, `${key}.${process.pid}.partial.mp4`);
    const made = spawnSync(clipMaker, [partial, String(width), ...stretches], { encoding: 'utf8' });
    if (made.status !== 0) {
      rmSync(partial, { force: true });
      throw new Error(`make_walk_clip failed: ${made.stderr}`);
    }
    renameSync(partial, rendered);
  }
  copyFileSync(rendered, path);
  return path;
}
