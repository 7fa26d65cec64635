// What the library and viewer tests watch on a page: console errors, page errors and
// every failed or refused request except commands the program answered with a
// message (status 400 on /ipc/), plus screenshots for a person to look at.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

// Screenshots for a person to look at are taken only when LUMIVORA_E2E_SHOTS names their folder:
// each one redraws and encodes the whole page, and no test reads them.
export const SHOTS = process.env.LUMIVORA_E2E_SHOTS ?? join(tmpdir(), 'lumivora-library-shots');
export const SHOTS_WANTED = Boolean(process.env.LUMIVORA_E2E_SHOTS);

/** The screenshot folder, made if missing, for pictures a test writes there itself. */
export function shotsFolder() {
  mkdirSync(SHOTS, { recursive: true });
  return SHOTS;
}

const isCommand = (url) => new URL(url).pathname.startsWith('/ipc/');

export function watchPage(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const answered = /status of 400/.test(message.text()) && isCommand(message.location().url ?? 'http://x/');
    if (!answered) problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => {
    // A picture the grid dropped while scrolling is aborted on purpose.
    if (request.failure()?.errorText === 'net::ERR_ABORTED') return;
    problems.push(`request: ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !(response.status() === 400 && isCommand(response.url())))
      problems.push(`response: ${response.status()} ${response.url()}`);
  });
  return { problems: () => problems.map((p) => p.replace(/t=[0-9a-f]+/g, 't=…')) };
}

// `take(path)` makes the picture where the page needs more than a plain screenshot.
export async function shot(page, name, take = (path) => page.screenshot({ path, animations: 'disabled' })) {
  if (!SHOTS_WANTED) return;
  await take(join(shotsFolder(), `${name}.png`));
}

export const cardNames = (page) =>
  page.$$eval('.photo-card .name', (names) => names.map((e) => e.textContent.trim()));

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium and our snapshots write)
// into {width, height, channels, pixels}.
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unsupported PNG');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) unfilterLine(raw, y * (stride + 1), pixels, y * stride, stride, channels, y > 0);
  return { width, height, channels, pixels };
}

// Undoes one line's PNG filter into `out` at `at`, the line above already undone. One loop per
// filter kind: a screenshot has a million pixels and this runs for each of its bytes.
function unfilterLine(raw, from, out, at, stride, channels, hasAbove) {
  const filter = raw[from];
  const line = from + 1;
  const up = at - stride;
  if (filter === 0 || (filter === 2 && !hasAbove)) {
    raw.copy(out, at, line, line + stride);
  } else if (filter === 1) {
    for (let x = 0; x < stride; x += 1) out[at + x] = raw[line + x] + (x >= channels ? out[at + x - channels] : 0);
  } else if (filter === 2) {
    for (let x = 0; x < stride; x += 1) out[at + x] = raw[line + x] + out[up + x];
  } else if (filter === 3) {
    for (let x = 0; x < stride; x += 1) {
      const a = x >= channels ? out[at + x - channels] : 0;
      out[at + x] = raw[line + x] + ((a + (hasAbove ? out[up + x] : 0)) >> 1);
    }
  } else if (filter === 4) {
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels;
      const a = left ? out[at + x - channels] : 0;
      const b = hasAbove ? out[up + x] : 0;
      const c = left && hasAbove ? out[up + x - channels] : 0;
      const pa = Math.abs(b - c);
      const pb = Math.abs(a - c);
      const pc = Math.abs(a + b - 2 * c);
      out[at + x] = raw[line + x] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
  } else {
    throw new Error(`unsupported PNG filter ${filter}`);
  }
}

/** Mean absolute channel difference of two pictures over a centred box (fractions of the size).
 * With `clipAt`, `b` is a clip of the same view as `a` whose corner sits at that pixel of `a`. */
export function boxDifference(a, b, box = 0.2, clipAt = null) {
  let total = 0;
  let count = 0;
  for (let fy = 0.5 - box; fy <= 0.5 + box; fy += 0.02) {
    for (let fx = 0.5 - box; fx <= 0.5 + box; fx += 0.02) {
      const ax = Math.floor(fx * a.width);
      const ay = Math.floor(fy * a.height);
      const pa = (ay * a.width + ax) * a.channels;
      const pb = clipAt
        ? ((ay - clipAt.top) * b.width + ax - clipAt.left) * b.channels
        : (Math.floor(fy * b.height) * b.width + Math.floor(fx * b.width)) * b.channels;
      for (let k = 0; k < 3; k += 1) total += Math.abs(a.pixels[pa + k] - b.pixels[pb + k]);
      count += 3;
    }
  }
  return total / count;
}

/** How many distinct colours (quantised) a picture shows over a centred box. */
export function colourCount(picture, box = 0.4) {
  const seen = new Set();
  for (let fy = 0.5 - box; fy <= 0.5 + box; fy += 0.02) {
    for (let fx = 0.5 - box; fx <= 0.5 + box; fx += 0.02) {
      const p = (Math.floor(fy * picture.height) * picture.width + Math.floor(fx * picture.width)) * picture.channels;
      seen.add(`${picture.pixels[p] >> 5},${picture.pixels[p + 1] >> 5},${picture.pixels[p + 2] >> 5}`);
    }
  }
  return seen.size;
}

// The photo viewer's stage: ready on the engine, its picture as a person sees it, and a picture
// taken once a second look agrees with it (the engine finished its motion).
export const stageReady = (page) =>
  page.waitForFunction(() => document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'ready', null, { timeout: 60000 });

export async function stagePicture(page) {
  return decodePng(await page.locator('.viewer-stage-host').screenshot({ animations: 'disabled' }));
}

// Screenshots of a loaded machine come slowly: waits on pictures go against a deadline on the clock.
export const PICTURE_DEADLINE_MS = 120000;

// How far from the centre the settle check compares, as a fraction of the stage.
const SETTLE_BOX = 0.3;

// The second look is a clip of only the middle the comparison reads: capturing and encoding it
// costs a third of the whole stage. Both are taken on the same whole-pixel grid so they line up.
export async function settledPicture(page) {
  const end = Date.now() + PICTURE_DEADLINE_MS;
  do {
    const stage = wholePixels(await page.locator('.viewer-stage-host').boundingBox());
    const picture = decodePng(await page.screenshot({ clip: stage, animations: 'disabled' }));
    const middle = middleOf(stage, SETTLE_BOX + 0.01);
    const again = decodePng(await page.screenshot({ clip: middle, animations: 'disabled' }));
    if (boxDifference(picture, again, SETTLE_BOX, { left: middle.x - stage.x, top: middle.y - stage.y }) < 0.5) return picture;
  } while (Date.now() < end);
  throw new Error('the stage never settled');
}

function wholePixels(box) {
  const x = Math.round(box.x);
  const y = Math.round(box.y);
  return { x, y, width: Math.round(box.x + box.width) - x, height: Math.round(box.y + box.height) - y };
}

function middleOf(stage, box) {
  const x = Math.floor(stage.width * (0.5 - box));
  const y = Math.floor(stage.height * (0.5 - box));
  return { x: stage.x + x, y: stage.y + y, width: Math.ceil(stage.width * (0.5 + box)) - x, height: Math.ceil(stage.height * (0.5 + box)) - y };
}
