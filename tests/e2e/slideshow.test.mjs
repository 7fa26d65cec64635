// The slideshow in Chromium against the real program over a generated library: the set-up
// dialog checks its fields and keeps its settings, music chosen through the native picker
// plays, 360° photos turn, the next photo opens behind the one shown (no loading notice over it),
// the last photo ends a pass without repeat, and a selection plays in the order it was picked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { FIXTURE_FILES, makeLibrary } from './library_fixture.mjs';
import { boxDifference, cardNames, decodePng, shot, watchPage } from './page_watch.mjs';

// A small window (the program allows 800 x 480): the player draws every frame of a turn, and the
// software renderer spends in proportion to its pixels.
const VIEWPORT = { width: 960, height: 640 };
const PHOTOS = Object.values(FIXTURE_FILES).filter((name) => name !== FIXTURE_FILES.video);

test('a slideshow of the view and of a selection', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-slideshow-'));
  const folder = makeLibrary(join(work, 'Panoramas'));
  const music = join(work, 'Evening tune.wav');
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', music]);
  assert.equal(made.status, 0, String(made.stderr));
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n${music}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      const slideshowButton = page.locator('.header-actions').getByRole('button', { name: 'Slideshow' });
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.waitForFunction((n) => document.querySelectorAll('.photo-card').length === n, PHOTOS.length + 1, { timeout: 60000 });
      const order = (await cardNames(page)).filter((name) => name !== FIXTURE_FILES.video);
      const positionIs = (text) => page.waitForFunction((t) => document.querySelector('.slideshow .position')?.textContent.trim() === t, text);

      // ---- set-up ----
      await slideshowButton.click();
      const setup = page.getByRole('dialog', { name: 'Slideshow' });
      await setup.getByText(`Plays the ${PHOTOS.length} photos in this view.`).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'slideshow-turn-speed');
      // two 360° photos turning at 12°/s and three still ones at 3 s
      await setup.getByText('One pass takes about 1 min.').waitFor();
      await setup.getByText('One full turn, about 30 s each · 2 here').waitFor();
      await setup.getByText('Each stays still · 3 here').waitFor();

      await page.locator('#slideshow-turn-speed').press('End');
      await setup.getByText('One full turn, about 12 s each · 2 here').waitFor();
      const other = setup.getByLabel('Other photos');
      await other.fill('0');
      await setup.getByRole('button', { name: 'Play slideshow' }).click();
      await setup.getByRole('alert').filter({ hasText: 'Enter whole seconds from 1 to 120.' }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'slideshow-other-seconds');
      await other.fill('007');
      assert.equal(await setup.getByRole('alert').count(), 0, 'editing the field clears its message');
      await setup.getByText('One pass takes about 45 s.').waitFor();
      await other.fill('1');
      await setup.getByLabel('Repeat').uncheck();

      await setup.getByRole('button', { name: 'Choose music…' }).click();
      await setup.getByText('Evening tune.wav').waitFor();
      assert.equal(await setup.getByRole('button', { name: 'Remove Evening tune.wav' }).count(), 1);
      await setup.getByRole('button', { name: 'Change…' }).waitFor();
      await shot(page, 'slideshow-setup');
      await setup.getByRole('button', { name: 'Play slideshow' }).click();

      assert.deepEqual(
        await page.evaluate(() => JSON.parse(localStorage.getItem('lumivora.slideshow.settings.v1'))),
        { turnSpeed: 30, otherSeconds: 1, repeat: false },
      );

      // ---- playing ----
      const player = page.getByRole('dialog', { name: 'Slideshow' });
      const position = player.locator('.position');
      const shownName = async () => (await player.locator('.top-bar .name').innerText()).trim();
      await positionIs('1 / 5');
      assert.equal(await shownName(), order[0], 'the view plays in the order of the grid');
      // From the first slide on, no loading notice covers a photo on screen.
      await player.locator('.slide-stage.front').waitFor({ state: 'attached', timeout: 60000 });
      await page.evaluate(() => {
        window.__openingShown = [];
        new MutationObserver(() => {
          const notice = document.querySelector('.slideshow .slide-opening, .slideshow .slide-stage.front .stage-loading');
          if (notice) window.__openingShown.push(document.querySelector('.slideshow .position')?.textContent.trim());
        }).observe(document.querySelector('.slideshow'), { subtree: true, childList: true });
      });
      // the music plays from the file chosen through the native picker
      await page.waitForFunction(() => {
        const audio = document.querySelector('.slideshow audio');
        return audio && !audio.paused && audio.currentTime > 0;
      }, null, { timeout: 30000 });
      // paused, the arrows still move between photos; the 360° photo turns once playing again
      await page.keyboard.press('k');
      await player.getByRole('button', { name: 'Play slideshow' }).waitFor();
      // still photos last a second, so the show may have moved on before the pause (and be
      // opening the next one still)
      await page.waitForFunction(() => document.querySelector('.slideshow')?.getAttribute('aria-busy') === 'false');
      const at = Number((await position.innerText()).split('/')[0]) - 1;
      // The next photo (in a pass that does not repeat, none after the last) is already open
      // behind the one shown.
      if (at < 4)
        await player.locator(`.slide-stage:not(.front)[data-source-state="shown"][aria-label$=" viewer for ${order[at + 1]}"]`)
          .waitFor({ state: 'attached', timeout: 60000 });
      const sphereAt = order.indexOf(FIXTURE_FILES.sphere);
      for (let i = at; i !== sphereAt; i = (i + 1) % 5) {
        await page.keyboard.press('ArrowRight');
        await positionIs(`${((i + 1) % 5) + 1} / 5`);
      }
      assert.equal(await shownName(), FIXTURE_FILES.sphere);
      await page.keyboard.press('k');
      await page.waitForFunction(() => document.querySelector('.slideshow .slide-stage.front')?.dataset.stageStatus === 'ready');
      // the 360° photo turns
      const stageBox = await player.locator('.slide-stage.front').boundingBox();
      const before = decodePng(await page.screenshot({ clip: stageBox }));
      await page.waitForFunction(() => document.querySelector('.slideshow .progress .bar')?.style.transform !== 'scaleX(0)', null, { timeout: 30000 });
      const later = decodePng(await page.screenshot({ clip: stageBox }));
      assert.ok(boxDifference(before, later, 0.4) > 8, 'the view turned');
      await shot(page, 'slideshow-playing');
      await page.keyboard.press('k');
      await player.getByRole('button', { name: 'Play slideshow' }).waitFor();

      const mute = player.getByRole('button', { name: 'Mute music' });
      await mute.click();
      assert.equal(await mute.getAttribute('aria-pressed'), 'true');
      assert.equal(await page.evaluate(() => document.querySelector('.slideshow audio').muted), true);

      // Previous wraps to the last photo even without repeat; the end of the last one ends the pass
      for (let i = sphereAt; i >= 0; i--) await page.keyboard.press('ArrowLeft');
      await positionIs('5 / 5');
      await page.keyboard.press('k');
      await player.getByText('That’s all 5 photos.').waitFor({ timeout: 90000 });
      assert.equal(await position.innerText(), '5 / 5');
      assert.equal(await page.evaluate(() => document.querySelector('.slideshow audio').paused), true, 'the music pauses at the end');
      await shot(page, 'slideshow-finished');
      await player.getByRole('button', { name: 'Play again' }).click();
      await positionIs('1 / 5');
      assert.equal(await player.getByText('That’s all 5 photos.').count(), 0);

      await page.keyboard.press('k');
      await player.getByRole('button', { name: 'Play slideshow' }).waitFor();
      await page.keyboard.press('ArrowRight');
      await positionIs('2 / 5');
      await page.keyboard.press('Escape');
      await player.waitFor({ state: 'detached' });

      // ---- a selection plays in the order it was picked ----
      await page.getByRole('button', { name: 'Select' }).click();
      // Selection mode comes with the route; a card clicked before it would open the photo.
      await page.locator('.selection-guide').waitFor();
      for (const name of [FIXTURE_FILES.standard, FIXTURE_FILES.partial])
        await page.locator('.photo-card', { hasText: name }).click();
      await page.getByText('2 selected').waitFor();
      await slideshowButton.click();
      await setup.getByText('Plays the 2 photos you selected, in the order you picked them.').waitFor();
      await setup.getByRole('button', { name: 'Play slideshow' }).click();
      await positionIs('1 / 2');
      assert.equal((await player.locator('.top-bar .name').innerText()).trim(), FIXTURE_FILES.standard);
      await positionIs('2 / 2');
      assert.equal((await player.locator('.top-bar .name').innerText()).trim(), FIXTURE_FILES.partial);
      await player.getByRole('button', { name: 'Close slideshow' }).click();
      await player.waitFor({ state: 'detached' });

      assert.deepEqual(await page.evaluate(() => window.__openingShown ?? []), [], 'a loading notice covered a photo on screen');
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
