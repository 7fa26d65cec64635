// Video clips for the video viewer tests, made with ffmpeg: plain and 360-degree MP4s, and
// two-lens camera recordings rendered from a known scene with the camera's trailer appended.
import { execFileSync } from 'node:child_process';
import { appendFileSync, rmSync, writeFileSync } from 'node:fs';

export function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** An H.264 clip of a moving test pattern; `sound` adds an AAC tone. */
export function patternClip(path, { width, height, seconds = 3, rate = 10, sound = false, codec = 'libx264' }) {
  ffmpeg([
    '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${rate}:duration=${seconds}`,
    ...(sound ? ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'aac'] : []),
    '-c:v', codec, '-pix_fmt', 'yuv420p', '-g', String(rate),
    ...(codec === 'libx265' ? ['-tag:v', 'hvc1', '-x265-params', 'log-level=error'] : []),
    '-f', 'mp4', path,
  ]);
  return path;
}

export function ffprobe(path) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format', path]).toString());
}

/** 32 well-apart colours, one per cell of the scene's 8 × 4 grid. */
export function sceneColour(cell) {
  const i = (cell * 7) % 32;
  const h = ((i % 16) / 16) * 6;
  const k = i < 16 ? 1 : 0.55;
  const f = (n) => Math.max(0, Math.min(1, Math.abs(((n + h) % 6) - 3) - 1));
  return [f(5), f(3), f(1)].map((v) => Math.round((0.15 + 0.85 * v) * 255 * k));
}

/** The known scene: an equirectangular picture of 8 × 4 flat cells (45° each). */
export function scenePicture(path, width = 1024) {
  const height = width / 2;
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1)
      pixels.set(sceneColour(Math.floor((y * 4) / height) * 8 + Math.floor((x * 8) / width)), (y * width + x) * 3);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${width}x${height}`, '-i', '-', path], {
    input: pixels,
  });
  return path;
}

/** The scene's cell colour in a direction (degrees; yaw 0 is the picture's middle, pitch up positive). */
export function sceneColourAt(yaw, pitch) {
  const u = (((yaw / 360 + 0.5) % 1) + 1) % 1;
  const v = 0.5 - pitch / 180;
  return sceneColour(Math.min(3, Math.floor(v * 4)) * 8 + Math.min(7, Math.floor(u * 8)));
}

// Fields of the camera's metadata record.
function protoText(field, text) {
  const bytes = Buffer.from(text);
  const out = [];
  const varint = (v) => {
    do {
      out.push((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
      v >>>= 7;
    } while (v);
  };
  varint((field << 3) | 2);
  varint(bytes.length);
  return Buffer.concat([Buffer.from(out), bytes]);
}

/** The camera's trailer: the metadata record, its id and size, 32 zero bytes, the trailer's length, the magic. */
export function appendCameraTrailer(path, { camera, calibration }) {
  const metadata = Buffer.concat([protoText(2, camera), protoText(5, calibration)]);
  const head = Buffer.alloc(6);
  head[0] = 0;
  head[1] = 1;
  head.writeUInt32LE(metadata.length, 2);
  const body = Buffer.concat([metadata, head, Buffer.alloc(32)]);
  const tail = Buffer.alloc(8);
  tail.writeUInt32LE(body.length + 40, 0);
  appendFileSync(path, Buffer.concat([body, tail, Buffer.from('8db42d694ccc418790edff439fe026bf')]));
}

/**
 * A two-lens camera recording of the scene: two square equidistant fisheye tracks (200° each,
 * back lens first, each picture turned a quarter as the camera's sensors sit), a tone, and the
 * camera's trailer with the lens calibration that describes them.
 */
export function twoLensRecording(path, { scene, lens = 512, seconds = 3, rate = 10, loop = true }) {
  const r = lens / 2;
  const fisheye = (yaw) => `v360=e:fisheye:h_fov=200:v_fov=200:yaw=${yaw}:w=${lens}:h=${lens},transpose=1,format=yuv420p`;
  const encode = ['-map', '1', '-c:v', 'libx264', '-g', String(rate), '-c:a', 'aac', '-f', 'mp4', path];
  const tone = ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
  if (loop) {
    // A still scene: each lens picture is made once, then held for every frame.
    const [back, front] = [`${path}.back.png`, `${path}.front.png`];
    ffmpeg(['-i', scene, '-filter_complex', `[0]split[a][b];[a]${fisheye(180).replace(',format=yuv420p', '')}[k];[b]${fisheye(0).replace(',format=yuv420p', '')}[f]`,
      '-map', '[k]', back, '-map', '[f]', front]);
    ffmpeg([
      '-loop', '1', '-framerate', String(rate), '-t', String(seconds), '-i', back, ...tone,
      '-loop', '1', '-framerate', String(rate), '-t', String(seconds), '-i', front,
      '-map', '0', '-map', '2', '-pix_fmt', 'yuv420p', ...encode,
    ]);
    rmSync(back);
    rmSync(front);
  } else {
    ffmpeg([
      '-t', String(seconds), '-i', scene, ...tone,
      '-filter_complex', `[0]split[a][b];[a]${fisheye(180)}[back];[b]${fisheye(0)}[front]`,
      '-map', '[back]', '-map', '[front]', ...encode,
    ]);
  }
  const c = r - 0.5;
  appendCameraTrailer(path, { camera: 'Orbit Two', calibration: `2_${r}_${c}_${c}_0_0_0_${r}_${c + lens}_${c}_0_0_0_${2 * lens}_${lens}_0` });
  return path;
}

/** RGB pixels of a picture file scaled to width × height. */
function rawPixels(path, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', `scale=${width}:${height}:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
}

/** Share of the scene's cells (sampled at their centres) that the equirectangular picture shows. */
export function sceneCellsShown(path) {
  const width = 256;
  const height = 128;
  const pixels = rawPixels(path, width, height);
  let same = 0;
  let count = 0;
  for (let row = 0; row < 4; row += 1)
    for (let col = 0; col < 8; col += 1) {
      const yaw = -180 + (col + 0.5) * 45;
      const pitch = 90 - (row + 0.5) * 45;
      const x = Math.floor(((yaw + 180) / 360) * width);
      const y = Math.floor(((90 - pitch) / 180) * height);
      const at = (y * width + x) * 3;
      const want = sceneColourAt(yaw, pitch);
      if ([0, 1, 2].every((k) => Math.abs(pixels[at + k] - want[k]) <= 40)) same += 1;
      count += 1;
    }
  return same / count;
}
