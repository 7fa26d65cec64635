// Page steps shared by the photo editor tests: the stage's pictures, the program's events as the
// page receives them, slider drags, the viewer's toolbar by keyboard, and a library whose sphere
// is in mid tones so that brighter and darker both show.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FIXTURE_FILES, copyMade, gpanoXmp, makeLibrary, withSegments } from './library_fixture.mjs';
import { decodePng, settledPicture, stageReady } from './page_watch.mjs';

export { settledPicture, stageReady };

export const VIEWPORT = { width: 1280, height: 800 };

// The library's sphere in mid tones, so that brighter and darker both show.
export function editableLibrary(work) {
  const folder = join(work, 'Panoramas');
  if (!copyMade(EDITABLE, folder)) makeEditableLibrary(folder);
  return folder;
}

export const EDITABLE = 'editable';

export function makeEditableLibrary(folder) {
  makeLibrary(folder, { video: false });
  const path = join(folder, FIXTURE_FILES.sphere);
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=2048x1024',
    '-vf', 'eq=brightness=-0.15:contrast=0.45', '-frames:v', '1', '-q:v', '3', path]);
  assert.equal(made.status, 0, String(made.stderr));
  withSegments(path, [gpanoXmp({ fullWidth: 2048, fullHeight: 1024, width: 2048, height: 1024 })]);
  return folder;
}

// Mean luma over the middle of the stage, left of the panel.
export function meanLuma(picture) {
  let total = 0;
  let count = 0;
  for (let y = Math.floor(picture.height * 0.3); y < picture.height * 0.7; y += 4) {
    for (let x = Math.floor(picture.width * 0.2); x < picture.width * 0.6; x += 4) {
      const p = (y * picture.width + x) * picture.channels;
      total += 0.2126 * picture.pixels[p] + 0.7152 * picture.pixels[p + 1] + 0.0722 * picture.pixels[p + 2];
      count += 1;
    }
  }
  return total / count;
}

// Events of the program as the page receives them, kept in the page for the test to wait on.
export async function recordEvents(page, names) {
  await page.evaluate((list) => {
    window.__editorEvents = [];
    for (const name of list) window.__LUMIVORA__.listen(name, (payload) => window.__editorEvents.push({ name, payload }));
  }, names);
}

export const waitForEvent = (page, name, after = 0) =>
  page.waitForFunction(
    ([wanted, skip]) => window.__editorEvents.slice(skip).some((e) => e.name === wanted),
    [name, after],
    { timeout: 120000 },
  );
export const eventCount = (page) => page.evaluate(() => window.__editorEvents.length);

// Drags a range input's thumb from its current place to a fraction of its track.
export async function dragSlider(page, name, toFraction) {
  const slider = page.locator(`input[name="${name}"]`);
  const box = await slider.boundingBox();
  const value = Number(await slider.inputValue());
  const min = Number(await slider.getAttribute('min'));
  const max = Number(await slider.getAttribute('max'));
  const from = box.x + 7 + ((value - min) / (max - min)) * (box.width - 14);
  const to = box.x + 7 + toFraction * (box.width - 14);
  await page.mouse.move(from, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i += 1) await page.mouse.move(from + ((to - from) * i) / 8, box.y + box.height / 2);
  await page.mouse.up();
}

// The viewer's chrome fades while the pointer rests; the keyboard reaches its buttons as a user's would.
export async function pressToolbar(page, name) {
  const button = page.getByRole('button', { name, exact: true });
  await button.focus();
  await page.keyboard.press('Enter');
}

export async function openLibraryPhoto(page, folder, answers) {
  writeFileSync(answers, `${folder}\n`);
  await page.getByRole('button', { name: 'Add Folder…' }).click();
  await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).click();
  await page.waitForFunction(() => location.hash.startsWith('#/photo/'));
  await stageReady(page);
}

// A file decoded with ffmpeg into the PNG form decodePng reads.
export function decodeFile(path, work) {
  const png = join(work, `decoded-${Date.now()}.png`);
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', path, '-frames:v', '1', '-pix_fmt', 'rgb24', png]);
  assert.equal(made.status, 0, String(made.stderr));
  return decodePng(readFileSync(png));
}

export const cardThumbnail = async (page) =>
  decodePng(await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).locator('img').first().screenshot());

