// The library screen in Chromium against the real program over a generated library:
// thumbnails load without a failed request, filters, search and sort change what the
// grid shows, a library video takes the video road, and capture times read as the
// camera's clock in another time zone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { FIXTURE_FILES, makeLibrary } from './library_fixture.mjs';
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
