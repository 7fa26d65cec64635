// Video clips for the video viewer tests, made with ffmpeg: plain and 360-degree MP4s, and
// two-lens camera recordings rendered from a known scene with the camera's trailer appended.
import { execFileSync } from 'node:child_process';
import { appendFileSync, rmSync, writeFileSync } from 'node:fs';

export function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** An H.264 clip of a moving test pattern; `sound` adds an AAC tone. A pattern that only has to
 * move is encoded at x264's faster settings: the viewer's two-minute clip took 20 core-seconds. */
export function patternClip(path, { width, height, seconds = 3, rate = 10, sound = false, codec = 'libx264' }) {
  ffmpeg([
    '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${rate}:duration=${seconds}`,
    ...(sound ? ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'aac'] : []),
    '-c:v', codec, '-pix_fmt', 'yuv420p', '-g', String(rate),
    ...(codec === 'libx265' ? ['-tag:v', 'hvc1', '-x265-params', 'log-level=error'] : []),
    ...(codec === 'libx264' ? ['-preset', 'veryfast'] : []),
    '-f', 'mp4', path,
  ]);
  return path;
}

/**
 * A long clip made of `times` copies of `clip` one after another, copied without encoding again:
 * the timestamps run on, so it plays as one clip `times` as long.
 */
export function repeatedClip(clip, path, times) {
  ffmpeg(['-stream_loop', String(times - 1), '-i', clip, '-c', 'copy', '-f', 'mp4', path]);
  rmSync(clip);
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

/** Two lens tracks that hold one picture each for `seconds`, with a tone, as a camera records them. */
function stillLensTracks(path, back, front, { seconds, rate, codec = 'libx264' }) {
  const video = codec === 'libx265' ? ['-c:v', 'libx265', '-tag:v', 'hvc1', '-x265-params', 'log-level=error'] : ['-c:v', codec];
  ffmpeg([
    '-loop', '1', '-framerate', String(rate), '-t', String(seconds), '-i', back,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-loop', '1', '-framerate', String(rate), '-t', String(seconds), '-i', front,
    '-map', '0', '-map', '2', '-map', '1', '-pix_fmt', 'yuv420p', ...video, '-g', String(rate), '-c:a', 'aac', '-f', 'mp4', path,
  ]);
  rmSync(back);
  rmSync(front);
}

/**
 * A two-lens camera recording of the scene: two square equidistant fisheye tracks (200° each,
 * back lens first, each picture turned a quarter as the camera's sensors sit), a tone, and the
 * camera's trailer with the lens calibration that describes them.
 */
export function twoLensRecording(path, { scene, lens = 512, seconds = 3, rate = 10, loop = true, codec = 'libx264' }) {
  const r = lens / 2;
  const fisheye = (yaw) => `v360=e:fisheye:h_fov=200:v_fov=200:yaw=${yaw}:w=${lens}:h=${lens},transpose=1,format=yuv420p`;
  const encode = ['-map', '1', '-c:v', 'libx264', '-g', String(rate), '-c:a', 'aac', '-f', 'mp4', path];
  const tone = ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
  if (loop) {
    // A still scene: each lens picture is made once, then held for every frame.
    const [back, front] = [`${path}.back.png`, `${path}.front.png`];
    ffmpeg(['-i', scene, '-filter_complex', `[0]split[a][b];[a]${fisheye(180).replace(',format=yuv420p', '')}[k];[b]${fisheye(0).replace(',format=yuv420p', '')}[f]`,
      '-map', '[k]', back, '-map', '[f]', front]);
    stillLensTracks(path, back, front, { seconds, rate, codec });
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

/** RGB pixels of a picture file (or a video's first frame) scaled to width × height. */
function rawPixels(path, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-frames:v', '1', '-vf', `scale=${width}:${height}:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
}

/** Share of the scene's cells (sampled at their centres) that the equirectangular picture or video's first frame shows. */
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

// ---- a recording with parallax -------------------------------------------------------------

/** Eight colours of well-apart brightness for the cells of the near scene. */
const NEAR_COLOURS = [[230, 60, 40], [40, 200, 60], [50, 70, 220], [240, 230, 90], [20, 20, 30], [200, 90, 230], [90, 230, 230], [250, 250, 250]];

/** The near scene's colour in a unit direction from the camera: cells of about 4.5° in every direction. */
export function nearSceneColour(x) {
  const bit = (v) => (Math.sin(40 * v) > 0 ? 1 : 0);
  return NEAR_COLOURS[bit(x[0]) + 2 * bit(x[1]) + 4 * bit(x[2])];
}

/** World direction of an equirectangular pixel centre (x right, y down, z forward). */
export function equirectDirection(px, py, width, height) {
  const lon = ((px + 0.5) / width - 0.5) * 2 * Math.PI;
  const lat = ((py + 0.5) / height - 0.5) * Math.PI;
  return [Math.cos(lat) * Math.sin(lon), Math.sin(lat), Math.cos(lat) * Math.cos(lon)];
}

// The lenses of the near recording: unified model with xi 1, their draw rotations (world to lens) as
// a calibration with zero yaw, pitch and roll gives them, and each 2 cm out along its own axis.
const NEAR_LENSES = [
  { rotation: [0, -1, 0, -1, 0, 0, 0, 0, -1], position: [0, 0, -0.02] },
  { rotation: [0, -1, 0, 1, 0, 0, 0, 0, 1], position: [0, 0, 0.02] },
];
const nearFocal = (lens) => (lens / 2) / Math.tan((50 * Math.PI) / 180);
const times = (m, v) => [0, 1, 2].map((r) => m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2]);
const timesTransposed = (m, v) => [0, 1, 2].map((c) => m[c] * v[0] + m[3 + c] * v[1] + m[6 + c] * v[2]);
const unit = (v) => {
  const n = Math.hypot(...v);
  return v.map((x) => x / n);
};

/** Where the ray from p along unit w meets the sphere of radius r round the camera, as a direction. */
function onNearSphere(p, w, r) {
  const b = p[0] * w[0] + p[1] * w[1] + p[2] * w[2];
  const s = -b + Math.sqrt(b * b - (p[0] ** 2 + p[1] ** 2 + p[2] ** 2 - r * r));
  return unit([p[0] + s * w[0], p[1] + s * w[1], p[2] + s * w[2]]);
}

/** The lens picture (RGB, lens × lens) of a scene `distance` metres round the camera. */
function nearLensPicture(index, lens, distance) {
  const { rotation, position } = NEAR_LENSES[index];
  const f = nearFocal(lens);
  const pixels = Buffer.alloc(lens * lens * 3);
  for (let y = 0; y < lens; y += 1)
    for (let x = 0; x < lens; x += 1) {
      const mx = ((x + 0.5) / lens - 0.5) * (lens / f);
      const my = ((y + 0.5) / lens - 0.5) * (lens / f);
      const r2 = mx * mx + my * my;
      const k = 2 / (1 + r2);
      const seen = timesTransposed(rotation, [k * mx, k * my, k - 1]);
      pixels.set(nearSceneColour(onNearSphere(position, seen, distance)), (y * lens + x) * 3);
    }
  return pixels;
}

/**
 * What a stitch that takes the scene `1 / inverse` metres away makes of the lens pictures: each
 * equirectangular pixel from the lens that faces it, at the point where that lens would see it.
 */
export function nearStitch(lensPictures, lens, inverse, width) {
  const height = width / 2;
  const f = nearFocal(lens);
  const out = Buffer.alloc(width * height * 3);
  for (let py = 0; py < height; py += 1)
    for (let px = 0; px < width; px += 1) {
      const dir = equirectDirection(px, py, width, height);
      const i = dir[2] < 0 ? 0 : 1;
      const { rotation, position } = NEAR_LENSES[i];
      const d = unit(times(rotation, dir.map((v, k) => v - position[k] * inverse)));
      const x = Math.min(lens - 1, Math.max(0, Math.round((0.5 + ((d[0] / (d[2] + 1)) * f) / lens) * lens - 0.5)));
      const y = Math.min(lens - 1, Math.max(0, Math.round((0.5 + ((d[1] / (d[2] + 1)) * f) / lens) * lens - 0.5)));
      lensPictures[i].copy(out, (py * width + px) * 3, (y * lens + x) * 3, (y * lens + x) * 3 + 3);
    }
  return out;
}

/**
 * A two-lens recording of a scene half a metre round the camera, with lens positions in its
 * calibration: near objects stitch right only at the distance the seam measures. Returns the path
 * and the lens pictures (RGB) for reference stitches.
 */
export function nearTwoLensRecording(path, { lens = 512, distance = 0.5, seconds = 3, rate = 10 }) {
  const pictures = [0, 1].map((i) => nearLensPicture(i, lens, distance));
  const files = [`${path}.back.png`, `${path}.front.png`];
  pictures.forEach((pixels, i) =>
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${lens}x${lens}`, '-i', '-', files[i]], { input: pixels }),
  );
  stillLensTracks(path, files[0], files[1], { seconds, rate });
  const f = nearFocal(lens);
  const c = lens / 2 - 0.5;
  // Per lens: xi, fx, fy, cx, cy, yaw, pitch, roll, translation (in lens 0's frame), k1..k3, p1, p2, frame size, one more.
  const block = (cx, tz) => [1, f, f, cx, c, 0, 0, 0, 0, 0, tz, 0, 0, 0, 0, 0, 2 * lens, lens, 0];
  const calibration = [2, ...block(c, 0.02), ...block(c + lens, -0.02), 0].join('_');
  appendCameraTrailer(path, { camera: 'Orbit Two', calibration });
  return { path, pictures };
}

/** Mean colour difference (0..255) of two equirectangular RGB pictures within `degrees` of the seam plane z = 0. */
export function seamDifference(a, b, width, degrees = 8) {
  const height = width / 2;
  const limit = Math.sin((degrees * Math.PI) / 180);
  let sum = 0;
  let count = 0;
  for (let py = 0; py < height; py += 1)
    for (let px = 0; px < width; px += 1) {
      if (Math.abs(equirectDirection(px, py, width, height)[2]) > limit) continue;
      const at = (py * width + px) * 3;
      for (let k = 0; k < 3; k += 1) sum += Math.abs(a[at + k] - b[at + k]);
      count += 3;
    }
  return sum / count;
}

/** The near scene as an equirectangular RGB picture: what a perfect stitch shows. */
export function nearScenePicture(width) {
  const height = width / 2;
  const out = Buffer.alloc(width * height * 3);
  for (let py = 0; py < height; py += 1)
    for (let px = 0; px < width; px += 1) out.set(nearSceneColour(equirectDirection(px, py, width, height)), (py * width + px) * 3);
  return out;
}

/** RGB pixels of a picture file at its own size. */
export function filePixels(path) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
}
