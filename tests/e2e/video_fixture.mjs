// Video clips for the video viewer tests, made with ffmpeg: plain and 360-degree MP4s, and
// two-lens camera recordings rendered from a known scene with the camera's trailer appended.
import { execFileSync } from 'node:child_process';
import { appendFileSync, writeFileSync } from 'node:fs';

export function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** An H.264 clip of a moving test pattern; `sound` adds an AAC tone. */
export function patternClip(path, { width, height, seconds = 3, rate = 10, sound = false, codec = 'libx264' }) {
  ffmpeg([
    '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${rate}:duration=${seconds}`,
    ...(sound ? ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'aac'] : []),
    '-c:v', codec, '-pix_fmt', 'yuv420p', '-g', String(rate), ...(codec === 'libx265' ? ['-tag:v', 'hvc1'] : []),
    '-f', 'mp4', path,
  ]);
  return path;
}

export function ffprobe(path) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format', path]).toString());
}
