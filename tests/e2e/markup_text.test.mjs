// A text markup picture as the editor makes it: drawn in the real page with
// the program's own embedded IBM Plex Sans (never a fallback face), saved
// through the bridge as an edit asset and read back from the photo scheme
// with the same pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, openPage, withProgram } from './harness.mjs';
import { VIEWPORT, editableLibrary, openLibraryPhoto, pressToolbar } from './editor_page.mjs';
import { shot, watchPage } from './page_watch.mjs';

test('text drawn with the embedded font becomes an edit asset of an open session', async () => {
  const answers = join(process.env.TMPDIR ?? '/tmp', `lumivora-markup-answers-${process.pid}.txt`);
  writeFileSync(answers, '');
  const program = await startProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } });
  let browser;
  try {
    const folder = join(program.home, 'pictures');
    mkdirSync(folder);
    const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x304050:s=1024x512',
      '-frames:v', '1', join(folder, 'pano.jpg')]);
    assert.equal(made.status, 0, String(made.stderr));
    appendFileSync(answers, `${folder}\n`);
    browser = await openPage(program);
    const { page } = browser;

    const result = await page.evaluate(async () => {
      const bridge = window.__LUMIVORA__;
      const scanned = new Promise((resolve) => {
        bridge.listen('library:changed', (payload) => { if (payload.reason === 'scanComplete') resolve(); });
      });
      await bridge.invoke('library_add_root', {});
      await scanned;
      const list = await bridge.invoke('photo_list', { query: {} });
      const session = await bridge.invoke('photo_edit_begin', { photoId: list.items[0].id });

      // The page's own face, loaded from the program's embedded assets.
      const font = '600 64px "IBM Plex Sans"';
      await document.fonts.load(font);
      const canvas = document.createElement('canvas');
      canvas.width = 480;
      canvas.height = 120;
      const ctx = canvas.getContext('2d');
      ctx.font = `${font}, monospace`;
      const withPlex = ctx.measureText('Lumivora markup').width;
      ctx.font = '600 64px monospace';
      const fallback = ctx.measureText('Lumivora markup').width;
      ctx.fillStyle = '#102018';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#ffffff';
      ctx.font = font;
      ctx.textBaseline = 'middle';
      ctx.fillText('Lumivora', 24, 60);
      const drawn = ctx.getImageData(0, 0, canvas.width, canvas.height).data;

      const asset = await bridge.invoke('photo_edit_save_generated_asset', {
        sessionId: session.id,
        input: { kind: 'generated', fileName: 'Text markup.png', dataUrl: canvas.toDataURL('image/png') },
      });
      const served = await fetch(bridge.schemeUrl('lumivora-photo', new URL(asset.url).pathname));
      const back = await createImageBitmap(await served.blob());
      const check = new OffscreenCanvas(back.width, back.height).getContext('2d');
      check.drawImage(back, 0, 0);
      const read = check.getImageData(0, 0, back.width, back.height).data;
      let bright = 0;
      let same = true;
      for (let i = 0; i < drawn.length; i += 4) {
        if (drawn[i] > 200) bright += 1;
        if (drawn[i] !== read[i] || drawn[i + 1] !== read[i + 1] || drawn[i + 2] !== read[i + 2]) same = false;
      }
      return {
        loaded: document.fonts.check(font), withPlex, fallback, bright, same, asset,
        status: served.status, width: back.width, height: back.height,
      };
    });

    assert.equal(result.loaded, true, 'IBM Plex Sans is loaded from the embedded assets');
    assert.notEqual(Math.round(result.withPlex), Math.round(result.fallback), 'the text is not set in a fallback face');
    assert.ok(result.bright > 1500, `the glyphs cover real pixels (${result.bright})`);
    assert.equal(result.asset.kind, 'generated');
    assert.equal(result.asset.fileName, 'Text markup.png');
    assert.equal(result.status, 200);
    assert.deepEqual([result.width, result.height], [480, 120]);
    assert.equal(result.same, true, 'the stored picture has the drawn pixels');
  } finally {
    await browser?.close();
    await program.stop();
  }
});

// A text markup written in the editor as a user writes it: Add Text puts the caret in the new
// text, every space typed stays, the picture on the panorama follows the typing while the layer
// is selected, and the layer's name takes every key even as the text's picture is being stored.
test('a markup text typed with spaces stays as typed and follows on the panorama', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-markup-typing-'));
  const folder = editableLibrary(work);
  const answers = join(work, 'dialogs.txt');
  try {
    await withProgram({ env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers }, contextOptions: { viewport: VIEWPORT } }, async ({ page }) => {
      const watch = watchPage(page);
      await openLibraryPhoto(page, folder, answers);
      await pressToolbar(page, 'Edit photo');
      await page.getByRole('button', { name: 'Edit Manually' }).click({ timeout: 60000 });
      await page.getByRole('tab', { name: 'Markup' }).click();
      await page.getByRole('button', { name: 'Add Text' }).click();

      const text = page.getByRole('textbox', { name: 'Text', exact: true });
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Text', null, { timeout: 60000 });
      const layer = page.locator('.viewer-stage-host [data-lv-markup-id]');
      await layer.waitFor();
      const before = await layer.boundingBox();
      await page.keyboard.type('Ice lagoon at dusk ');
      assert.equal(await text.inputValue(), 'Ice lagoon at dusk ');
      // Still selected, the longer line makes the picture wider for its width: less tall.
      await page.waitForFunction((height) => {
        const box = document.querySelector('.viewer-stage-host [data-lv-markup-id]')?.getBoundingClientRect();
        return box && box.height < height * 0.8;
      }, before.height, { timeout: 30000 });

      // Going to the layer's name keeps the text, trimmed; the name takes every key at once.
      const name = page.getByRole('textbox', { name: 'Layer name' });
      await name.click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Rooftop welcome');
      assert.equal(await name.inputValue(), 'Rooftop welcome');
      await page.waitForFunction(() => document.querySelector('textarea[aria-label="Text"]')?.value === 'Ice lagoon at dusk');
      await page.getByRole('button', { name: 'Select Rooftop welcome text' }).waitFor();
      await shot(page, 'markup-text-typed');

      await page.getByRole('button', { name: 'Done' }).click();
      await page.waitForFunction(() => !document.querySelector('.edit-panel'), null, { timeout: 120000 });
      const kept = await page.evaluate(async () => {
        const bridge = window.__LUMIVORA__;
        const photoId = decodeURIComponent(location.hash.match(/^#\/photo\/([^?]+)/)[1]);
        const session = await bridge.invoke('photo_edit_begin', { photoId });
        await bridge.invoke('photo_edit_cancel', { sessionId: session.id });
        return session.document.markups.items;
      });
      assert.deepEqual(kept.map((item) => [item.label, item.text]), [['Rooftop welcome', 'Ice lagoon at dusk']]);
      assert.deepEqual(watch.problems(), []);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
