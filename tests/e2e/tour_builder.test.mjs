// The tour builder in Chromium against the real program: a walk-through clip
// rendered from a known path is found as a tour, its density changed, a scene
// renamed and one removed, the preview walks to a linked scene, and the scenes
// are saved as 360° photos through the folder dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { boxDifference, decodePng, shot, watchPage } from './page_watch.mjs';
import { walkClip } from './walk_clip.mjs';

// Scene pictures are as large as the clip, so the engine's pixel-zoom limit widens the view; a small window keeps it moderate.
const VIEWPORT = { width: 960, height: 640 };
const LONG = { timeout: 240000 };

const cards = (page) => page.getByRole('list', { name: 'Scenes' }).locator('.card');
const canvasShot = async (page) => decodePng(await page.getByTestId('tour-preview').locator('canvas').screenshot());

// The walking arrows are drawn on the ground by the panorama engine, which keeps where each one
// stands on its element once the scene's picture is in; the pointer over the arrow to `sceneId`
// must then turn the viewer's cursor into a hand. A view still settling moves the arrow, so its
// place is read again until the pointer finds it there.
async function findWalkArrow(page, sceneId) {
  const viewerRoot = page.getByTestId('tour-preview').locator('.lumivora-viewer');
  const end = Date.now() + LONG.timeout;
  let last = null;
  do {
    const handle = await page.waitForFunction((id) => {
      const stage = document.querySelector('[data-testid="tour-preview"]');
      const root = stage?.querySelector('.lumivora-viewer');
      if (stage?.dataset.previewStatus !== 'ready' || !root?.dataset.walkArrows) return null;
      const arrow = JSON.parse(root.dataset.walkArrows).find((a) => a.scene === id);
      const box = root.getBoundingClientRect();
      return arrow ? { x: box.left + arrow.x, y: box.top + arrow.y } : null;
    }, sceneId, LONG);
    const point = await handle.jsonValue();
    if (last && point.x === last.x && point.y === last.y) await page.mouse.move(point.x + 1, point.y);
    await page.mouse.move(point.x, point.y);
    if ((await viewerRoot.evaluate((el) => el.style.cursor)) === 'pointer') return point;
    last = point;
  } while (Date.now() < end);
  throw new Error(`no walking arrow to ${sceneId} under the pointer on the ground of the preview`);
}

test('a tour found in a walk-through video is edited, walked and saved as photos', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-tour-'));
  const library = join(work, 'Walks');
  const saved = join(work, 'Saved');
  mkdirSync(library);
  mkdirSync(saved);
  // Stand, walk forward for six seconds, stand: a few stops at the default density, more at the densest.
  walkClip(join(library, 'hall walk.mp4'), 640, ['0.5,0,0', '6,0,1.5', '0.5,0,0']);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${library}\n${saved}\n`);
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await page.getByRole('button', { name: 'Add Folder…' }).click();
      await page.locator('.photo-card', { hasText: 'hall walk.mp4' }).click(LONG);
      await page.getByRole('heading', { name: 'hall walk.mp4', level: 1 }).waitFor();

      // The start panel, then the search with its progress.
      await page.getByRole('button', { name: 'Tour' }).click();
      await page.getByRole('heading', { name: 'Make a tour from this walk' }).waitFor();
      await shot(page, 'tour-panel');
      await page.getByRole('button', { name: 'Find scenes' }).click();
      const dialog = page.getByRole('dialog', { name: 'Tour from video' });
      await dialog.getByRole('heading', { name: 'Finding scenes…' }).waitFor();
      await shot(page, 'tour-finding');
      await dialog.getByRole('heading', { name: 'Your tour is ready to preview' }).waitFor(LONG);
      await shot(page, 'tour-found');
      const foundText = await dialog.getByText(/^Lumivora found \d+ scenes along your walk/).textContent();
      const firstCount = Number(foundText.match(/found (\d+) scenes/)[1]);
      assert.ok(firstCount >= 2, foundText);

      // The preview shows the first scene with ground arrows to its neighbours, its view as it stays:
      // the field of view of the frame that turns it ready and of the next few frames is one.
      await page.evaluate(() => {
        const fovs = (window.__previewFovs = []);
        const record = () => {
          const stage = document.querySelector('[data-testid="tour-preview"]');
          const view = stage?.querySelector('.lumivora-viewer')?.dataset.view;
          if (stage?.dataset.previewStatus === 'ready' && view) fovs.push(Number(view.split(' ')[2]));
          if (fovs.length < 6) requestAnimationFrame(record);
        };
        requestAnimationFrame(record);
      });
      await dialog.getByRole('button', { name: 'Preview' }).click();
      await page.getByRole('heading', { name: `Tour preview · ${firstCount} scenes`, level: 1 }).waitFor();
      assert.equal(await cards(page).count(), firstCount);
      await page.waitForFunction(() => document.querySelectorAll('.card img').length > 0 && [...document.querySelectorAll('.card img')].every((i) => i.complete && i.naturalWidth > 0));
      await page.waitForFunction(() => document.querySelector('[data-testid="tour-preview"]')?.dataset.previewStatus === 'ready', null, LONG);
      const readyFovs = await page.waitForFunction(() => window.__previewFovs.length >= 6 && window.__previewFovs, null, LONG).then((h) => h.jsonValue());
      assert.equal(new Set(readyFovs).size, 1, `the field of view changed after the preview was ready: ${readyFovs}`);
      await shot(page, 'tour-preview');
      // The first scene opens facing its walk onwards: the arrow to the next scene is in view.
      const onwards = await cards(page).nth(1).getAttribute('data-scene-id');
      const arrowInView = await page.waitForFunction((id) => {
        const root = document.querySelector('[data-testid="tour-preview"] .lumivora-viewer');
        const arrow = root?.dataset.walkArrows && JSON.parse(root.dataset.walkArrows).find((a) => a.scene === id);
        if (!arrow) return null;
        const { width, height } = root.getBoundingClientRect();
        return { ...arrow, width, height };
      }, onwards, LONG).then((h) => h.jsonValue());
      assert.ok(arrowInView.x > 0 && arrowInView.x < arrowInView.width && arrowInView.y > 0 && arrowInView.y < arrowInView.height, JSON.stringify(arrowInView));
      assert.ok(Math.abs(arrowInView.x - arrowInView.width / 2) < arrowInView.width / 4, `the arrow onwards is off to a side: ${JSON.stringify(arrowInView)}`);

      // Walking: the selection moves to the linked scene and the picture changes through the walk.
      // The arrow is clicked as soon as the pointer finds it, before the view can move it again.
      const before = await canvasShot(page);
      const walkArrow = await findWalkArrow(page, await cards(page).nth(1).getAttribute('data-scene-id'));
      await page.mouse.click(walkArrow.x, walkArrow.y);
      await page.getByRole('list', { name: 'Scenes' }).locator('.card[aria-current="true"]', { hasText: 'Scene 2' }).waitFor();
      let changed = 0;
      for (const end = Date.now() + LONG.timeout; changed < 4 && Date.now() < end;) changed = boxDifference(before, await canvasShot(page), 0.45);
      assert.ok(changed >= 4, `the preview did not change after walking (difference ${changed})`);
      await shot(page, 'tour-walked');

      // Editing: more scenes at the densest choice, every new one with its picture.
      await page.getByRole('button', { name: 'Edit scenes' }).click();
      const density = page.getByRole('slider', { name: 'How many scenes' });
      // The slider starts at the density that made the scenes shown.
      assert.equal(await density.inputValue(), '3');
      await density.fill('5');
      await page.waitForFunction((n) => document.querySelectorAll('.strip .card').length > n, firstCount, LONG);
      await page.getByText(/^(Adding scenes|Making \d+ scenes?|Making 1 scene)…$/).waitFor({ state: 'detached', ...LONG });
      await page.waitForFunction(() => [...document.querySelectorAll('.strip .card .thumb')].every((t) => t.querySelector('img')), null, LONG);
      const denseCount = await cards(page).count();
      assert.ok(denseCount > firstCount, `density 5 gave ${denseCount} scenes, density 3 gave ${firstCount}`);
      await shot(page, 'tour-dense');

      // Rename the first scene: the card, the walking arrows and the name field follow; the text stays text.
      await cards(page).first().click();
      const name = page.getByRole('textbox', { name: 'Name of scene 1' });
      await name.fill('<b>Hall</b> & door');
      await name.press('Enter');
      await cards(page).first().getByText('<b>Hall</b> & door', { exact: true }).waitFor();
      assert.equal(await page.locator('.card b').count(), 0);

      // Remove the second scene; on its way the preview labels its arrow back to the renamed scene, as text.
      await cards(page).nth(1).click();
      const preview = page.getByTestId('tour-preview');
      await preview.getByText('<b>Hall</b> & door', { exact: true }).waitFor({ state: 'attached' });
      assert.equal(await preview.locator('b').count(), 0);
      const removed = await cards(page).nth(1).getAttribute('data-scene-id');
      await page.getByRole('button', { name: 'Remove' }).click();
      await page.waitForFunction((n) => document.querySelectorAll('.strip .card').length === n, denseCount - 1);
      assert.equal(await page.locator(`.strip .card[data-scene-id="${removed}"]`).count(), 0);
      await page.getByRole('heading', { name: `Tour preview · ${denseCount - 1} scenes`, level: 1 }).waitFor();
      await shot(page, 'tour-edited');

      // Save the scenes as photos into the folder the dialog answers.
      await page.getByRole('button', { name: 'Save photos…' }).click();
      await page.getByText(`Saved ${denseCount - 1} photos`).waitFor(LONG);
      await shot(page, 'tour-saved');
      const files = readdirSync(saved).sort();
      assert.equal(files.length, denseCount - 1);
      assert.match(files[0], /^hall walk 01 .*Hall.*door\.jpg$/);
      for (const file of files) assert.ok(readFileSync(join(saved, file)).includes('GPano:ProjectionType'), file);

      // A rename, then fewer scenes by three presses on the slider: every press counts, the slider
      // keeps the focus, names of scenes that stay are kept and a dropped one is said.
      const last = cards(page).last();
      await last.click();
      const lastNumber = await cards(page).count();
      const lastName = page.getByRole('textbox', { name: `Name of scene ${lastNumber}` });
      await lastName.fill('Landing');
      await lastName.press('Enter');
      await last.getByText('Landing', { exact: true }).waitFor();
      await density.focus();
      for (let i = 0; i < 3; i += 1) await density.press('ArrowLeft');
      await page.waitForFunction(() => {
        const slider = document.querySelector('input[aria-label="How many scenes"]');
        return slider?.value === '2' && !document.querySelector('.dock-status .busy');
      }, null, LONG);
      await page.waitForFunction(() => [...document.querySelectorAll('.strip .card .thumb')].every((t) => t.querySelector('img')), null, LONG);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'How many scenes');
      const fewer = await cards(page).count();
      assert.ok(fewer < denseCount - 1, `density 2 gave ${fewer} scenes`);
      await page.getByRole('heading', { name: `Tour preview · ${fewer} scenes`, level: 1 }).waitFor();
      await cards(page).first().getByText('<b>Hall</b> & door', { exact: true }).waitFor();
      // The last scene's stop is not among the fewer ones: its name goes, and the dock says so.
      assert.equal(await cards(page).getByText('Landing', { exact: true }).count(), 0);
      await page.locator('.dock-status .status.caution', { hasText: 'Your changes to “Landing” were dropped: it is not among these scenes.' }).waitFor();
      await shot(page, 'tour-fewer');

      // Leaving asks first; closing the tour discards it.
      await page.getByRole('button', { name: 'Back' }).click();
      const leave = page.getByRole('dialog', { name: 'Close this tour?' });
      await leave.waitFor();
      await shot(page, 'tour-leave');
      await leave.getByRole('button', { name: 'Close tour' }).click();
      await page.waitForFunction(() => location.hash.startsWith('#/library'));
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
