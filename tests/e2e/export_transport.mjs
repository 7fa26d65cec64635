// The video export's transport driven in the program's page without the encoder: the page's side
// (export_transport_page.js) bundled from the front end's own modules, a camera recording an
// export can start on, and a clip whose samples stand in for the encoder's output.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { appendCameraTrailer, ffmpeg } from './video_fixture.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));

/** The page's side as one script defining `lumivoraExportTransport`, from `frontend`'s sources. */
export async function exportTransportScript(frontend = join(here, '../../frontend')) {
  const { build } = await import(pathToFileURL(join(frontend, 'node_modules/vite/dist/node/index.js')).href);
  const out = await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    resolve: { alias: { '@frontend': join(frontend, 'src') } },
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(here, 'export_transport_page.js'), formats: ['iife'], name: 'lumivoraExportTransport' },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

/** A camera recording (both lenses' tracks, sound, the camera's trailer) that an export may start on. */
export function cameraRecording(path) {
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=64x64:rate=10:duration=60', '-f', 'lavfi', '-i', 'testsrc2=size=64x64:rate=10:duration=60',
    '-f', 'lavfi', '-i', 'sine=duration=60', '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-f', 'mp4', path]);
  appendCameraTrailer(path, { camera: 'Orbit One', calibration: '2_1_2_3_4_5_6_7_8_9_10_11_12' });
  return path;
}

/**
 * The samples of an H.264 clip as the page's encoder gives them: each one's place in the file,
 * size, time and duration in microseconds and key flag; the decoder configuration (Base64).
 */
export function encodedSamples(clip) {
  const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'packet=pts,duration,size,pos,flags:stream=time_base', '-of', 'json', clip], { maxBuffer: 1 << 28 }));
  const [num, den] = probed.streams[0].time_base.split('/').map(Number);
  const us = (v) => Math.round((Number(v) * num * 1e6) / den);
  const table = probed.packets.map((p) => ({
    offset: Number(p.pos), size: Number(p.size), time: us(p.pts), duration: us(p.duration), key: p.flags.startsWith('K'),
  }));
  // The clip's movie box comes last, so the last "avcC" is the configuration record's.
  const file = readFileSync(clip);
  const at = file.lastIndexOf(Buffer.from('avcC'));
  const description = file.subarray(at + 4, at - 4 + file.readUInt32BE(at - 4)).toString('base64');
  return { table, description, bytes: table.reduce((n, s) => n + s.size, 0) };
}

/** The hash of a file's video samples, in order. */
export const videoSamplesHash = (path) =>
  execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-map', '0:v', '-c', 'copy', '-f', 'md5', '-']).toString().trim();
