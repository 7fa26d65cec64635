// What an editor session leaves in the page once it is closed, in Chromium against the real
// program: the user's own steps (Edit, Auto, Ctrl+Z, the Markup tool and Cancel) run
// twice, and the stage's GL objects, the open bitmaps and object URLs and the pictures the page
// shows are counted before and after. The strips' frames and the Auto backdrop draw from the
// photo's small picture, never from a session picture at full size. A stage whose context stops
// drawing starts again on a context of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withProgram } from './harness.mjs';
import { watchPage } from './page_watch.mjs';
import { VIEWPORT, dragSlider, editableLibrary, meanLuma, openLibraryPhoto, pressToolbar, settledPicture, stageReady } from './editor_page.mjs';

// Installed before the page's own scripts: every GL object, bitmap and object URL stays counted
// until it is deleted, closed or revoked.
const COUNTERS = () => {
  const live = { Texture: new Set(), Framebuffer: new Set(), Renderbuffer: new Set(), bitmaps: new Set(), urls: new Set() };
  for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype])
    for (const kind of ['Texture', 'Framebuffer', 'Renderbuffer']) {
      const create = proto['create' + kind];
      const remove = proto['delete' + kind];
      proto['create' + kind] = function () {
        const object = create.call(this);
        if (object) live[kind].add(object);
        return object;
      };
      proto['delete' + kind] = function (object) {
        live[kind].delete(object);
        return remove.call(this, object);
      };
    }
  const makeBitmap = window.createImageBitmap;
  window.createImageBitmap = (...args) => makeBitmap(...args).then((bitmap) => (live.bitmaps.add(bitmap), bitmap));
  const closeBitmap = ImageBitmap.prototype.close;
  ImageBitmap.prototype.close = function () {
    live.bitmaps.delete(this);
    return closeBitmap.call(this);
  };
  const createUrl = URL.createObjectURL;
  const revokeUrl = URL.revokeObjectURL;
  URL.createObjectURL = (blob) => {
    const url = createUrl(blob);
    live.urls.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => (live.urls.delete(url), revokeUrl(url));
  window.__liveResources = () => ({
    textures: live.Texture.size,
    framebuffers: live.Framebuffer.size,
    renderbuffers: live.Renderbuffer.size,
    bitmaps: live.bitmaps.size,
    objectUrls: live.urls.size,
  });
};

// The pictures the page's elements hold, by the longer side they decoded to.
const shownPictures = (page) =>
  page.evaluate(() => [...document.images].filter((i) => i.currentSrc).map((i) => ({ src: i.currentSrc, edge: Math.max(i.naturalWidth, i.naturalHeight) })));

async function editRound(page) {
  await pressToolbar(page, 'Edit photo');
  // An unsaved photo opens on the card that offers Auto first.
  await page.locator('.edit-panel .onboarding button.auto').click({ timeout: 60000 });
  await page.getByText('Auto applied. The controls now show its editable values.').waitFor({ timeout: 120000 });
  await page.keyboard.press('Control+Z');
  await page.getByText('Applied', { exact: true }).waitFor({ state: 'detached' });
  // The strips of Light and Color show pictures again, drawn from a small one.
  await page.waitForFunction(() => {
    const strips = [...document.querySelectorAll('.edit-panel .tone-section .filmstrip')];
    return strips.length === 2 && strips.every((strip) => {
      const pictures = [...strip.querySelectorAll('img')];
      return pictures.length > 0 && pictures.every((img) => img.complete && img.naturalWidth > 0);
    });
  }, null, { timeout: 120000 });
  const strips = await page.evaluate(() =>
    [...document.querySelectorAll('.edit-panel .filmstrip img')].map((i) => Math.max(i.naturalWidth, i.naturalHeight)));
  await page.getByRole('tab', { name: /Markup/ }).click();
  await page.locator('#photo-editor-panel-markup').waitFor();
  // Auto undone leaves nothing to save: Cancel closes at once.
  await page.locator('.edit-panel').getByRole('button', { name: 'Cancel', exact: true }).click();
  await page.locator('.edit-panel').waitFor({ state: 'detached' });
  await stageReady(page);
  return strips;
}

test('closing the editor after Auto, undo and the Markup tool leaves no GL object, bitmap, object URL or session picture behind', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-resources-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      await page.addInitScript(COUNTERS);
      await page.reload();
      const watch = watchPage(page);
      await openLibraryPhoto(page, folder, answers);
      const before = await page.evaluate(() => window.__liveResources());
      const picturesBefore = await shownPictures(page);
      assert.ok(before.textures > 0, 'the counters saw no texture made');
      for (let round = 1; round <= 2; round += 1) {
        const strips = await editRound(page);
        assert.ok(strips.every((edge) => edge <= 512), `round ${round}: strip frames decoded at ${strips.join(', ')} px`);
        // The stage goes on loading the photo's own picture after the editor closed: wait for it.
        await page.waitForFunction(() => document.querySelector('[data-source-state]')?.dataset.sourceState === 'shown');
        const freed = await page
          .waitForFunction((held) => JSON.stringify(window.__liveResources()) === held, JSON.stringify(before), { timeout: 30000 })
          .catch(() => null);
        if (!freed) assert.deepEqual(await page.evaluate(() => window.__liveResources()), before, `round ${round}: held after the editor closed`);
        assert.deepEqual(await shownPictures(page), picturesBefore, `round ${round}: pictures shown after the editor closed`);
      }
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a stage whose context stops drawing shows the next picture on a fresh context, not a black plain picture', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-recovery-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      await openLibraryPhoto(page, folder, answers);
      const original = meanLuma(await settledPicture(page));
      // A driver short of memory: the context still clears and reports no error, but draws nothing.
      await page.evaluate(() => {
        const canvas = document.querySelector('.viewer-stage-host canvas');
        const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
        gl.drawArrays = () => undefined;
        gl.drawElements = () => undefined;
        window.__brokenCanvas = canvas;
      });
      // The editor's first picture is the one the stage checks.
      await pressToolbar(page, 'Edit photo');
      await page.locator('.edit-panel .onboarding').waitFor({ timeout: 60000 });
      await page.waitForFunction(() => {
        const canvas = document.querySelector('.viewer-stage-host canvas');
        const status = document.querySelector('[data-stage-status]')?.dataset.stageStatus;
        return (canvas && canvas !== window.__brokenCanvas && status === 'ready') || status === 'fallback';
      }, null, { timeout: 60000 });
      assert.equal(await page.evaluate(() => document.querySelector('[data-stage-status]').dataset.stageStatus), 'ready');
      const shown = meanLuma(await settledPicture(page));
      assert.ok(Math.abs(shown - original) < 12, `the fresh stage shows luma ${shown}, the photo ${original}`);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a stage whose every context stops drawing shows the plain picture, toned live in the editor, never black', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-editor-plain-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  const plainShown = (filtered) => {
    const image = document.querySelector('.viewer-stage-host .fallback-picture');
    return !!image && image.complete && image.naturalWidth > 0 && /\(/.test(image.style.filter) === filtered;
  };
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      await openLibraryPhoto(page, folder, answers);
      const original = meanLuma(await settledPicture(page));
      // Every context, the fresh one made to recover included, clears but draws nothing.
      await page.evaluate(() => {
        for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype]) {
          proto.drawArrays = () => undefined;
          proto.drawElements = () => undefined;
        }
      });
      await pressToolbar(page, 'Edit photo');
      await page.waitForFunction(plainShown, false, { timeout: 120000 });
      const plain = meanLuma(await settledPicture(page));
      assert.ok(Math.abs(plain - original) < 16, `the plain picture shows luma ${plain}, the photo ${original}`);
      // Exposure up: the plain picture takes the tone as a filter until the native preview comes.
      await page.getByRole('button', { name: 'Edit Manually' }).click();
      await page.getByRole('button', { name: 'Options' }).first().click();
      const plainSource = await page.evaluate(() => {
        const host = document.querySelector('[data-stage-status]');
        window.__stageStatuses = [];
        new MutationObserver(() => window.__stageStatuses.push(host.dataset.stageStatus)).observe(host, { attributeFilter: ['data-stage-status'] });
        return document.querySelector('.viewer-stage-host .fallback-picture').src;
      });
      await dragSlider(page, 'edit-exposure', 0.85);
      await page.waitForFunction(plainShown, true, { timeout: 60000, polling: 'raf' });
      const toned = meanLuma(await settledPicture(page));
      assert.ok(toned > original + 15, `the toned plain picture shows luma ${toned}, the photo ${original}`);
      // The native preview comes in as the plain picture itself, the stage staying plain meanwhile.
      await page.waitForFunction((before) => {
        const image = document.querySelector('.viewer-stage-host .fallback-picture');
        return !!image && image.src !== before && image.complete && image.naturalWidth > 0 && !/\(/.test(image.style.filter);
      }, plainSource, { timeout: 120000 });
      const previewed = meanLuma(await settledPicture(page));
      assert.ok(previewed > original + 15, `the previewed plain picture shows luma ${previewed}, the photo ${original}`);
      assert.deepEqual(await page.evaluate(() => window.__stageStatuses), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
