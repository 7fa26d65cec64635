// The library screen in Chromium against the real program over a generated library:
// thumbnails load without a failed request, filters, search and sort change what the
// grid shows, a library video takes the video road, and capture times read as the
// camera's clock in another time zone; the wheel scrolls the grid to its end and the
// place is kept when a photo opened from there closes; a folder inside a library folder is
// refused and a folder moved away reads as disconnected on All Photos; a first scan shows how far
// it got, and an empty folder reads as quiet only once its scan has ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startProgram, withProgram } from './harness.mjs';
import { FIXTURE_FILES, makeLibrary, pattern } from './library_fixture.mjs';
import { cardNames, shot, watchPage } from './page_watch.mjs';

const VIEWPORT = { width: 1320, height: 860 };

async function waitForCards(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('.photo-card').length === n, count, { timeout: 60000 });
}

test('the library grid over a generated library', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-library-'));
  const folder = makeLibrary(join(work, 'Panoramas'));
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram(
      { env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT, timezoneId: 'Asia/Tokyo' } },
      async ({ page }) => {
        const watch = watchPage(page);
        await page.getByRole('heading', { name: 'Open a photo. Step inside it.' }).waitFor();
        await shot(page, 'library-empty');

        await page.getByRole('button', { name: 'Add Folder…' }).click();
        const files = Object.values(FIXTURE_FILES);
        await waitForCards(page, files.length);
        // Every card's picture decodes (a card reveals its picture only once it has loaded):
        // the video's is the poster frame the page drew, which the program keeps.
        await page.waitForFunction(
          (n) => document.querySelectorAll('.photo-card img.shown').length === n && [...document.images].every((i) => i.complete && i.naturalWidth > 0),
          files.length,
          { timeout: 60000 },
        );
        const videoItem = await page.evaluate((name) =>
          window.__LUMIVORA__.invoke('photo_list', { query: {} }).then((r) => r.items.find((p) => p.fileName === name)), FIXTURE_FILES.video);
        assert.match(videoItem.thumbnailUrl, /^http:\/\/lumivora-photo\.localhost\//);
        assert.equal(await page.locator('.photo-card', { hasText: FIXTURE_FILES.video }).locator('img').evaluate((i) => [i.naturalWidth, i.naturalHeight].join('x')), '512x256');
        assert.deepEqual((await cardNames(page)).sort(), [...files].sort());
        await shot(page, 'library-grid');

        // The camera clock read 22:15 on 1 May; Tokyo is nine hours ahead of UTC, so a
        // shifted display would read 2 May.
        const sphereCard = page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere });
        assert.match(await sphereCard.locator('.meta').innerText(), /^May 1, 2024 · 2048×1024$/);

        const expectNames = async (query) => {
          const listed = await page.evaluate(
            (q) => window.__LUMIVORA__.invoke('photo_list', { query: q }).then((r) => r.items.map((p) => p.fileName)),
            query,
          );
          await page.waitForFunction(
            (names) => JSON.stringify([...document.querySelectorAll('.photo-card .name')].map((e) => e.textContent.trim())) === JSON.stringify(names),
            listed,
          );
          return listed;
        };

        await page.getByRole('group', { name: 'Photo kind filter' }).getByRole('button', { name: '360°' }).click();
        const spheres = await expectNames({ kind: 'sphere360', sort: 'captured-desc' });
        assert.ok(spheres.includes(FIXTURE_FILES.sphere) && spheres.includes(FIXTURE_FILES.plain));
        assert.ok(!spheres.includes(FIXTURE_FILES.standard) && !spheres.includes(FIXTURE_FILES.partial));
        assert.match(page.url(), /kind=sphere360/);

        await page.getByRole('group', { name: 'Photo kind filter' }).getByRole('button', { name: 'Partial' }).click();
        assert.deepEqual(await expectNames({ kind: 'partial', sort: 'captured-desc' }), [FIXTURE_FILES.partial]);

        await page.getByRole('group', { name: 'Photo kind filter' }).getByRole('button', { name: 'All' }).click();
        await page.getByRole('group', { name: 'Photos or videos' }).getByRole('button', { name: 'Videos' }).click();
        assert.deepEqual(await expectNames({ media: 'video', sort: 'captured-desc' }), [FIXTURE_FILES.video]);
        await page.getByRole('group', { name: 'Photos or videos' }).getByRole('button', { name: 'All' }).click();

        await page.getByLabel('Sort').selectOption('name-asc');
        assert.deepEqual(await expectNames({ sort: 'name-asc' }), [...files].sort((a, b) => a.localeCompare(b)));

        await page.getByPlaceholder('Search filenames…').fill('  garden  ');
        await page.waitForFunction(() => new URLSearchParams(location.hash.split('?')[1]).get('q') === 'garden');
        assert.deepEqual(await expectNames({ search: 'garden', sort: 'name-asc' }), [FIXTURE_FILES.heic]);
        await page.getByPlaceholder('Search filenames…').fill('nothing-here');
        await page.getByRole('heading', { name: 'No photos match this view' }).waitFor();
        await shot(page, 'library-filtered-empty');
        await page.getByRole('button', { name: 'Clear filters' }).click();
        await waitForCards(page, files.length);

        // Selection mode refuses the video and keeps picked photos.
        await page.getByRole('button', { name: 'Select', exact: true }).click();
        await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).click();
        await page.locator('.photo-card', { hasText: FIXTURE_FILES.video }).click();
        await page.getByText('Videos play in their own player, so they can’t be selected.').waitFor();
        await page.getByText('1 selected · Play them as a slideshow').waitFor();
        await shot(page, 'library-selection');
        await page.getByRole('button', { name: 'Cancel' }).click();

        // A library video opens in the video viewer, not the photo route.
        await page.locator('.photo-card', { hasText: FIXTURE_FILES.video }).click();
        await page.waitForFunction(() => location.hash.startsWith('#/video/'));
        await page.getByRole('heading', { name: FIXTURE_FILES.video, level: 1 }).waitFor();

        assert.deepEqual(watch.problems(), []);
      },
    );
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('the grid scrolls with the wheel to its last card and comes back to where the user left it', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-library-scroll-'));
  const folder = join(work, 'Frames');
  mkdirSync(folder);
  const seed = join(work, 'seed.jpg');
  pattern(seed, 320, 240);
  const names = Array.from({ length: 72 }, (_, i) => `frame-${String(i).padStart(3, '0')}.jpg`);
  for (const name of names) copyFileSync(seed, join(folder, name));
  const last = names.at(-1);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram(
      { env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: { width: 1024, height: 680 } } },
      async ({ page }) => {
        const watch = watchPage(page);
        await page.getByRole('button', { name: 'Add Folder…' }).click();
        await page.waitForFunction(
          (n) => window.__LUMIVORA__.invoke('photo_list', { query: {} }).then((r) => r.total === n), names.length, { timeout: 60000 });
        await page.getByLabel('Sort').selectOption('name-asc');
        await page.locator('.photo-card', { hasText: names[0] }).waitFor();

        const grid = page.locator('.grid-viewport');
        const lastCardShown = (name) => {
          const card = document.querySelector(`.photo-card[aria-label^="View ${name},"]`);
          const view = document.querySelector('.grid-viewport').getBoundingClientRect();
          const box = card?.getBoundingClientRect();
          return Boolean(box) && box.top >= view.top && box.bottom <= view.bottom + 1;
        };
        const box = await grid.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        const atEnd = (e) => e.scrollTop >= e.scrollHeight - e.clientHeight - 1;
        for (let turn = 0; !(await grid.evaluate(atEnd)); turn += 1) {
          assert.ok(turn < 60, `the wheel never reached the end; the grid stays at ${await grid.evaluate((e) => e.scrollTop)}`);
          const before = await grid.evaluate((e) => e.scrollTop);
          await page.mouse.wheel(0, 400);
          await page.waitForFunction((top) => document.querySelector('.grid-viewport').scrollTop > top, before);
        }
        assert.ok(await page.evaluate(lastCardShown, last));
        // The place is written into the route; writing it must not move the grid.
        const bottom = await grid.evaluate((e) => e.scrollHeight - e.clientHeight);
        await page.waitForFunction((end) => {
          const top = new URLSearchParams(location.hash.split('?')[1]).get('scroll');
          return Math.abs(Number(top) - end) <= 2;
        }, bottom);
        assert.ok(Math.abs((await grid.evaluate((e) => e.scrollTop)) - bottom) <= 2);
        assert.ok(await page.evaluate(lastCardShown, last));

        // A photo opened from there returns to the same place.
        await page.locator('.photo-card', { hasText: last }).click();
        await page.waitForFunction(() => location.hash.startsWith('#/photo/'));
        await page.goBack();
        await page.waitForFunction(lastCardShown, last);
        // and the user's next scroll up is kept.
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(0, -400);
        await page.waitForFunction((end) => document.querySelector('.grid-viewport').scrollTop < end - 100, bottom);
        await page.waitForFunction((end) => Number(new URLSearchParams(location.hash.split('?')[1]).get('scroll')) < end - 100, bottom);
        assert.ok((await grid.evaluate((e) => e.scrollTop)) < bottom - 100);

        assert.deepEqual(watch.problems(), []);
      },
    );
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a first scan says it is running and how far it got; the quiet text waits for its end', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-library-scan-'));
  const empty = join(work, 'Quiet');
  const frames = join(work, 'Frames');
  mkdirSync(empty);
  mkdirSync(frames);
  const seed = join(work, 'seed.jpg');
  pattern(seed, 640, 320);
  const count = 80;
  for (let i = 0; i < count; i += 1) copyFileSync(seed, join(frames, `frame-${String(i).padStart(3, '0')}.jpg`));
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${empty}\n${frames}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('heading', { name: 'Open a photo. Step inside it.' }).waitFor();
      // Every text the empty view (or, over the first cards, the scan line) shows, in order, however briefly.
      await page.evaluate(() => {
        window.__emptyTexts = [];
        const note = () => {
          const state = document.querySelector('.empty-state');
          const line = document.querySelector('.scan-line');
          const text = state ? [...state.querySelectorAll('h2, p')].map((e) => e.textContent.trim()).join(' | ') : line ? line.textContent.trim() : '';
          if (window.__emptyTexts.at(-1) !== text) window.__emptyTexts.push(text);
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const seen = () => page.evaluate(() => window.__emptyTexts);

      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.getByRole('heading', { name: 'This folder is quiet' }).waitFor({ timeout: 60000 });
      const first = await seen();
      const quietAt = first.findIndex((t) => t.startsWith('This folder is quiet'));
      assert.ok(first.slice(0, quietAt).some((t) => t.startsWith('Scanning your library… | ')), JSON.stringify(first));

      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.waitForFunction(
        (n) => window.__LUMIVORA__.invoke('photo_list', { query: {} }).then((r) => r.total === n), count, { timeout: 120000 });
      await page.locator('.photo-card').first().waitFor();
      const texts = (await seen()).slice(first.length);
      assert.ok(texts.some((t) => t.startsWith('Scanning your library… | ')), JSON.stringify(texts));
      // How far it got shows until the list after the scan is in, in the empty view or over the first cards.
      assert.ok(
        texts.some((t) => new RegExp(`(^Scanning your library… \\| |^Scanning · )Found ${count} photos and videos · \\d+ added`).test(t)),
        JSON.stringify(texts),
      );
      assert.ok(!texts.some((t) => t.startsWith('This folder is quiet')), JSON.stringify(texts));
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a folder inside a library folder is refused with another choice offered; a folder moved away reads as disconnected', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-library-away-'));
  const folder = join(work, 'Trip');
  mkdirSync(join(folder, 'Day one'), { recursive: true });
  pattern(join(folder, 'dune.jpg'), 320, 240);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n${join(folder, 'Day one')}\n`);
  const home = join(work, 'home');
  const options = { home, env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } };
  try {
    const first = await startProgram(options);
    try {
      const { page, close } = await openPage(first);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'dune.jpg' }).waitFor({ timeout: 60000 });
      // Reloading the list cannot help a refused folder: choosing another can.
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.getByText(/This folder is already in your library/).waitFor();
      await page.getByRole('button', { name: 'Choose Another Folder…' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 0);
      await page.getByRole('button', { name: 'Dismiss' }).click();
      await page.getByText(/This folder is already in your library/).waitFor({ state: 'detached' });
      await close();
    } finally {
      await first.stop();
    }
    renameSync(folder, join(work, 'Trip moved'));
    const second = await startProgram(options);
    try {
      const { page, close } = await openPage(second);
      const watch = watchPage(page);
      await page.getByRole('heading', { name: 'Trip is disconnected' }).waitFor({ timeout: 60000 });
      await page.getByText('Trip is disconnected. Its photos will return automatically when the drive is available.').waitFor();
      assert.equal(await page.getByText('This folder is quiet').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Locate Folder…' }).count(), 2);
      await shot(page, 'library-all-away');
      assert.deepEqual(watch.problems(), []);
      await close();
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
