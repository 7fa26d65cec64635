// The photo viewer in Chromium against the real program: a photo opens on the panorama
// engine and its canvas shows the picture and turns with a drag (read back from the
// screen), the view modes and the details drawer, a snapshot saved through the dialog
// hook holds the view's pixels, a portrait photo opens whole, and a file named on the command
// line opens on its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, appendFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { FIXTURE_FILES, makeLibrary } from './library_fixture.mjs';
import { boxDifference, colourCount, decodePng, settledPicture, shot, stageReady, watchPage } from './page_watch.mjs';

const VIEWPORT = { width: 1280, height: 800 };

test('a photo opens on the engine, turns, changes mode and saves a snapshot', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-viewer-'));
  const folder = makeLibrary(join(work, 'Panoramas'), { video: false });
  const answers = join(work, 'dialogs.txt');
  const snapshot = join(work, 'view.png');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).click();
      await page.waitForFunction(() => location.hash.startsWith('#/photo/'));
      await stageReady(page);
      await page.getByRole('region', { name: `360 degree viewer for ${FIXTURE_FILES.sphere}` }).waitFor();

      // Moving to a neighbour: the title and counter name the photo drawn until the neighbour's
      // picture is, its record in meanwhile and its picture held back.
      const first = { title: await page.title(), counter: await page.locator('.film-position').innerText() };
      assert.equal(first.title, `${FIXTURE_FILES.sphere} — Lumivora`);

      let release;
      let asked;
      const released = new Promise((resolve) => (release = resolve));
      const picture = new Promise((resolve) => (asked = resolve));
      await page.route('**/*', async (route) => {
        if (!new URL(route.request().url()).pathname.includes('/display/')) return route.continue();
        asked();
        await released;
        return route.continue();
      });
      await page.locator('.viewer-stage-host').focus();
      const [at, of] = first.counter.split('/').map((n) => Number(n.trim()));
      await page.keyboard.press(at < of ? 'Shift+ArrowRight' : 'Shift+ArrowLeft');
      await page.waitForFunction(
        ([name]) => document.querySelector('h1')?.textContent?.trim() !== name && document.querySelector('[data-stage-status]')?.dataset.stageStatus === 'loading',
        [FIXTURE_FILES.sphere],
      );
      const next = (await page.locator('h1').innerText()).trim();
      await picture;
      assert.equal(await page.title(), first.title, 'the title named the next photo before its picture was drawn');
      assert.equal(await page.locator('.film-position').innerText(), first.counter, 'the counter moved before the picture did');

      release();
      await stageReady(page);
      await page.waitForFunction((name) => document.title === `${name} — Lumivora`, next);
      assert.notEqual(await page.locator('.film-position').innerText(), first.counter, 'the counter stayed on the photo before');
      await page.unroute('**/*');
      await page.goBack();
      await page.waitForFunction((name) => document.title === `${name} — Lumivora`, FIXTURE_FILES.sphere);
      await stageReady(page);

      const before = await settledPicture(page);
      assert.ok(colourCount(before) >= 3, 'the canvas shows too few colours to be the picture');
      await shot(page, 'viewer-normal');

      // A drag across the middle turns the view.
      const box = await page.locator('.viewer-stage-host').boundingBox();
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5);
      await page.mouse.down();
      for (let i = 1; i <= 10; i += 1) await page.mouse.move(box.x + box.width * (0.6 - 0.03 * i), box.y + box.height * 0.5);
      await page.mouse.up();
      const turned = await settledPicture(page);
      assert.ok(boxDifference(before, turned) > 10, 'the view did not turn with the drag');

      // View modes: little planet looks straight down and shows another picture.
      await page.getByLabel('360 view mode').selectOption('little-planet');
      const planet = await settledPicture(page);
      assert.ok(boxDifference(turned, planet) > 10, 'little planet did not change the view');
      await shot(page, 'viewer-little-planet');
      await page.getByLabel('360 view mode').selectOption('mirror-ball');
      await settledPicture(page);
      await shot(page, 'viewer-mirror-ball');
      await page.getByLabel('360 view mode').selectOption('normal');
      await settledPicture(page);

      await page.keyboard.press('i');
      await page.getByRole('heading', { name: 'Information' }).waitFor();
      await page.getByText('Photo metadata').waitFor();
      await shot(page, 'viewer-details');
      await page.getByRole('button', { name: 'Close information' }).click();
      await page.getByRole('heading', { name: 'Information' }).waitFor({ state: 'detached' });

      // Escape closes the topmost panel wherever the focus is, and the focus goes back where it
      // was; the photo strip stays within reach beside the snapshot panel.
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
      for (const [opener, heading, field] of [
        ['Toggle photo information', 'Information', null],
        ['Capture snapshot', 'Capture snapshot', 'Width'],
      ]) {
        await page.getByRole('button', { name: opener }).focus();
        await page.keyboard.press('Enter');
        await page.getByRole('heading', { name: heading }).waitFor();
        if (field) {
          await page.locator('.film-item').nth(1).click({ trial: true });
          await page.getByLabel(field).click();
        }
        await page.keyboard.press('Escape');
        await page.getByRole('heading', { name: heading }).waitFor({ state: 'detached' });
        assert.equal(await focused(), opener, `Escape on ${heading} left the focus elsewhere`);
        assert.match(await page.evaluate(() => location.hash), /^#\/photo\//, `Escape on ${heading} left the photo`);
      }

      // Snapshot at the stage's own size, as PNG, through the save dialog.
      await page.locator('.viewer-stage-host').focus();
      const view = await settledPicture(page);
      await page.keyboard.press('Shift+S');
      await page.getByRole('heading', { name: 'Capture snapshot' }).waitFor();
      await page.getByLabel('Width').fill(String(view.width));
      await page.getByLabel('Height').fill(String(view.height));
      await page.getByRole('radio', { name: /^PNG/ }).check();
      await shot(page, 'viewer-snapshot-panel');
      appendFileSync(answers, `${snapshot}\n`);
      await page.getByRole('button', { name: 'Save snapshot…' }).click();
      await page.getByText('Snapshot saved successfully.').waitFor({ timeout: 60000 }).catch(async (error) => {
        await shot(page, 'viewer-snapshot-failed');
        throw new Error(`${error.message}; the panel says: ${await page.locator('.snapshot-panel [role]').allInnerTexts()}`);
      });
      const saved = decodePng(readFileSync(snapshot));
      assert.deepEqual([saved.width, saved.height], [view.width, view.height]);
      assert.ok(boxDifference(saved, view) < 12, `the snapshot differs from the view by ${boxDifference(saved, view)}`);

      // A cancelled dialog keeps the panel with its neutral message.
      appendFileSync(answers, '\n');
      await page.getByRole('button', { name: 'Save snapshot…' }).click();
      await page.getByText('Save cancelled. Your view is unchanged.').waitFor();
      // With the focus gone from the panel (its save button was disabled while it ran), Escape still closes it.
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: 'Capture snapshot' }).waitFor({ state: 'detached' });
      assert.match(await page.evaluate(() => location.hash), /^#\/photo\//);

      // A photo that is gone replaces the one shown with its message.
      await page.evaluate(() => { location.hash = '#/photo/3f1c7a4e-0000-4000-8000-000000000000'; });
      await page.getByRole('heading', { name: 'This photo could not be opened' }).waitFor();
      assert.equal(await page.locator('.viewer-stage-host').count(), 0, 'the previous photo stayed under the message');
      assert.equal(await page.title(), 'Photo — Lumivora', 'the window stayed named for the photo before');
      await page.getByRole('button', { name: 'Return to library' }).click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));
      await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).click();
      await stageReady(page);

      // Each kind opens: partial and standard photos draw too, the standard one whole.
      for (const name of [FIXTURE_FILES.partial, FIXTURE_FILES.standard, FIXTURE_FILES.heic]) {
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => location.hash.startsWith('#/library'));
        await page.locator('.photo-card', { hasText: name }).click();
        await stageReady(page);
        const picture = await settledPicture(page);
        assert.ok(colourCount(picture) >= 2, `${name} shows a blank stage`);
        if (name === FIXTURE_FILES.standard) {
          // A 4:3 photo on a wider stage opens fitted: the stage shows past its sides
          // (filled, its middle stripe would run to the edge).
          const at = (fx, fy) => {
            const i = (Math.floor(fy * picture.height) * picture.width + Math.floor(fx * picture.width)) * picture.channels;
            return [...picture.pixels.subarray(i, i + 3)];
          };
          const apart = (a, b) => a.some((v, k) => Math.abs(v - b[k]) > 40);
          assert.ok(apart(at(0.02, 0.5), at(0.5, 0.5)) && apart(at(0.98, 0.5), at(0.5, 0.5)), `${name} opens cropped, not fitted`);
        }
        await shot(page, `viewer-${name.replace(/\W+/g, '-')}`);
      }
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a portrait photo opens fitted whole, its top and bottom in view', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-viewer-portrait-'));
  const folder = join(work, 'Portraits');
  mkdirSync(folder);
  // 3:4, green with a red band along its top tenth and a blue one along its bottom tenth: a view
  // cropped to a square (three quarters of its height) shows neither band.
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x20a040:s=900x1200',
    '-vf', 'drawbox=x=0:y=0:w=900:h=120:color=0xe02020:t=fill,drawbox=x=0:y=1080:w=900:h=120:color=0x2040e0:t=fill',
    '-frames:v', '1', '-q:v', '3', join(folder, 'tower.jpg')]);
  assert.equal(made.status, 0, String(made.stderr));
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'tower.jpg' }).click({ timeout: 60000 });
      await stageReady(page);
      const picture = await settledPicture(page);
      const column = Math.floor(picture.width / 2);
      const shades = { red: 0, blue: 0 };
      for (let y = 0; y < picture.height; y += 1) {
        const i = (y * picture.width + column) * picture.channels;
        const [r, g, b] = picture.pixels.subarray(i, i + 3);
        if (r > 150 && g < 90 && b < 90) shades.red += 1;
        if (b > 150 && r < 90 && g < 120) shades.blue += 1;
      }
      await shot(page, 'viewer-portrait');
      // Fitted, each band is a tenth of the stage's height.
      for (const [band, rows] of Object.entries(shades))
        assert.ok(rows > picture.height * 0.05, `the ${band} band shows on ${rows} of ${picture.height} rows: the photo opens cropped`);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a photo named on the command line opens on its own', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-viewer-'));
  const folder = makeLibrary(join(work, 'Loose'), { video: false });
  const file = join(folder, FIXTURE_FILES.plain);
  assert.ok(existsSync(file));
  try {
    await withProgram({ args: [file], contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      await page.waitForFunction(() => /^#\/photo\/[0-9a-f-]{36}\?.*standalone=1/.test(location.hash), null, { timeout: 60000 });
      await stageReady(page);
      await page.getByRole('heading', { name: FIXTURE_FILES.plain, level: 1 }).waitFor();
      assert.ok(colourCount(await settledPicture(page)) >= 3);
      assert.equal(await page.locator('.filmstrip').count(), 0);
      await shot(page, 'viewer-standalone');
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
