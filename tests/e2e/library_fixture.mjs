// A small library of generated pictures for the library and viewer tests:
// equirectangular panoramas with and without photo-sphere XMP, a partial
// panorama, a standard photo, a HEIC photo and a short video. Pictures come
// from ffmpeg's test patterns (so a turned view shows different pixels); the
// XMP and Exif segments are spliced in here.
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function run(command, args) {
  const made = spawnSync(command, args, { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`${command} failed: ${made.stderr || made.error}`);
}

// A test pattern of the given size as a JPEG (or PNG, by extension).
export function pattern(path, width, height, source = 'testsrc2') {
  run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${source}=s=${width}x${height}`,
    '-frames:v', '1', '-q:v', '3', path]);
}

function segment(marker, payload) {
  const length = payload.length + 2;
  if (length > 0xffff) throw new Error('segment too long');
  return Buffer.concat([Buffer.from([0xff, marker, length >> 8, length & 0xff]), payload]);
}

export function gpanoXmp({ fullWidth, fullHeight, width, height, left = 0, top = 0 }) {
  const xml = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    + '<rdf:Description rdf:about="" xmlns:GPano="http://ns.google.com/photos/1.0/panorama/"'
    + ' GPano:ProjectionType="equirectangular" GPano:UsePanoramaViewer="True"'
    + ` GPano:FullPanoWidthPixels="${fullWidth}" GPano:FullPanoHeightPixels="${fullHeight}"`
    + ` GPano:CroppedAreaImageWidthPixels="${width}" GPano:CroppedAreaImageHeightPixels="${height}"`
    + ` GPano:CroppedAreaLeftPixels="${left}" GPano:CroppedAreaTopPixels="${top}"/>`
    + '</rdf:RDF></x:xmpmeta>';
  return segment(0xe1, Buffer.concat([Buffer.from('http://ns.adobe.com/xap/1.0/\0', 'latin1'), Buffer.from(xml)]));
}

// Exif with only DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", no offset), little-endian.
export function exifDate(text) {
  const value = Buffer.from(text + '\0', 'latin1');
  const tiff = Buffer.alloc(8 + 18 + 18 + value.length);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  // IFD0: one entry, the Exif pointer.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  // Exif IFD: DateTimeOriginal.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0x9003, 28);
  tiff.writeUInt16LE(2, 30);
  tiff.writeUInt32LE(value.length, 32);
  tiff.writeUInt32LE(44, 36);
  tiff.writeUInt32LE(0, 40);
  value.copy(tiff, 44);
  return segment(0xe1, Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]));
}

// Puts segments right after the JPEG's start-of-image marker.
export function withSegments(path, segments) {
  const bytes = readFileSync(path);
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error(`${path} is not a JPEG`);
  writeFileSync(path, Buffer.concat([bytes.subarray(0, 2), ...segments, bytes.subarray(2)]));
}

export const FIXTURE_FILES = {
  sphere: 'harbour-sphere.jpg', // 2:1 with photo-sphere XMP and a capture time
  plain: 'plain-equirect.jpg', // 2:1 without XMP (classified by its shape)
  partial: 'valley-partial.jpg', // a 180 x 90 degree crop of a sphere, by XMP
  standard: 'street-standard.jpg',
  heic: 'garden.heic',
  video: 'walk.mp4',
};

export const CAPTURE_TEXT = '2024:05:01 22:15:00';

// Makes the library folder; answers its path. `panoramaWidth` sizes the equirectangular ones.
// A run of the whole suite makes each kind once (make_libraries.mjs, into LUMIVORA_E2E_LIBRARIES)
// and every test copies its own writable folder from there: a library costs several seconds of
// encoding.
export function makeLibrary(folder, { panoramaWidth = 2048, video = true } = {}) {
  rmSync(folder, { recursive: true, force: true });
  if (copyMade(libraryKind({ panoramaWidth, video }), folder)) return folder;
  mkdirSync(folder, { recursive: true });
  const w = panoramaWidth;
  const at = (name) => join(folder, name);
  once(['sphere', w], at(FIXTURE_FILES.sphere), (sphere) => {
    pattern(sphere, w, w / 2);
    withSegments(sphere, [exifDate(CAPTURE_TEXT), gpanoXmp({ fullWidth: w, fullHeight: w / 2, width: w, height: w / 2 })]);
  });
  once(['plain', w], at(FIXTURE_FILES.plain), (plain) => pattern(plain, w, w / 2, 'testsrc'));
  once(['partial', w], at(FIXTURE_FILES.partial), (partial) => {
    pattern(partial, w / 2, w / 4, 'smptebars');
    withSegments(partial, [gpanoXmp({ fullWidth: w, fullHeight: w / 2, width: w / 2, height: w / 4, left: w / 4, top: w / 8 })]);
  });
  once(['standard'], at(FIXTURE_FILES.standard), (standard) => pattern(standard, 800, 600, 'rgbtestsrc'));
  once(['heic'], at(FIXTURE_FILES.heic), (heic) => {
    const png = join(folder, 'garden-source.png');
    pattern(png, 640, 480, 'testsrc2');
    run('heif-enc', ['-q', '60', '-o', heic, png]);
    rmSync(png);
  });
  if (video) {
    once(['video'], at(FIXTURE_FILES.video), (clip) => run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=640x320:r=15', '-t', '1',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]));
  }
  return folder;
}

// The kinds of library share most of their files (only the panoramas follow the width): within
// one process each file is encoded once, kept aside (a test may change its own copy) and copied.
let keptFiles;
const kept = new Map();
function once(key, path, make) {
  const id = JSON.stringify(key);
  if (kept.has(id)) return copyFileSync(kept.get(id), path);
  make(path);
  if (!keptFiles) {
    keptFiles = mkdtempSync(join(tmpdir(), 'lumivora-library-files-'));
    process.on('exit', () => rmSync(keptFiles, { recursive: true, force: true }));
  }
  kept.set(id, join(keptFiles, String(kept.size)));
  copyFileSync(path, kept.get(id));
}

// The libraries made ahead of the tests, one folder per kind, each complete once its mark is written.
const madeLibraries = process.env.LUMIVORA_E2E_LIBRARIES;
const COMPLETE = '.complete';

export const libraryKind = ({ panoramaWidth = 2048, video = true } = {}) => `w${panoramaWidth}${video ? '-video' : ''}`;

/** Copies the library of `kind` made ahead into `folder`; false when there is none. */
export function copyMade(kind, folder) {
  const made = madeLibraries && join(madeLibraries, kind);
  if (!made || !existsSync(join(made, COMPLETE))) return false;
  cpSync(made, folder, { recursive: true, filter: (source) => !source.endsWith(COMPLETE) });
  return true;
}

/** Makes the library of `kind` ahead into the shared folder with `make(folder)`. */
export function makeAhead(kind, make) {
  const folder = join(madeLibraries, kind);
  make(folder);
  writeFileSync(join(folder, COMPLETE), '');
}
