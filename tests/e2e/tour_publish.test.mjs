// Publishing a tour in Chromium against the real program and the stand-in
// cloud service with its object store: sign-in from the publish dialog, a
// full storage refreshed, the name form, a scene upload refused once and sent
// again to a renewed address, the service out of reach with the program
// closed meanwhile, and after a restart the saved publish offered again and
// continued to its link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startProgram } from './harness.mjs';
import { approveSignIn, startCloudService } from './cloud_service.mjs';
import { shot, watchPage } from './page_watch.mjs';
import { walkClip } from './walk_clip.mjs';

const VIEWPORT = { width: 960, height: 640 };
const LONG = { timeout: 240000 };

const publishDialog = (page) => page.getByRole('dialog', { name: 'Publish tour' });

// The publish records the program keeps, wherever under its folders the tours live.
function savedRecords(home) {
  return readdirSync(home, { recursive: true }).filter((path) => String(path).endsWith('/publish.json'));
}

// The service is out of reach on purpose while the last scene is confirmed.
const unexpected = (watch) => watch.problems().filter((p) => !/\b503\b/.test(p));

test('a tour published with a retried scene upload, continued after the program was closed', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-publish-'));
  const library = join(work, 'Walks');
  mkdirSync(library);
  walkClip(join(library, 'hall walk.mp4'), 640, ['0.5,0,0', '6,0,1.5', '0.5,0,0']);
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${library}\n`);
  const service = await startCloudService({ folder: join(work, 'service'), profile: { limit_storage: 0 } });
  const env = { ...service.programEnv, LUMIVORA_TEST_DIALOG_ANSWERS: answers };
  const home = mkdtempSync(join(tmpdir(), 'lumivora-publish-home-'));
  let program = await startProgram({ env, home });
  let browser;
  try {
    browser = await openPage(program, { viewport: VIEWPORT, ignoreHTTPSErrors: true, args: service.browserArgs });
    let { page } = browser;
    let watch = watchPage(page);
    await page.getByRole('button', { name: 'Add Folder…' }).click();
    await page.locator('.photo-card', { hasText: 'hall walk.mp4' }).click(LONG);
    await page.getByRole('heading', { name: 'hall walk.mp4', level: 1 }).waitFor();
    await page.getByRole('button', { name: 'Tour' }).click();
    await page.getByRole('button', { name: 'Find scenes' }).click();
    const finder = page.getByRole('dialog', { name: 'Tour from video' });
    await finder.getByRole('heading', { name: 'Your tour is ready to preview' }).waitFor(LONG);
    const count = Number((await finder.getByText(/^Lumivora found \d+ scenes/).textContent()).match(/found (\d+)/)[1]);
    assert.ok(count >= 2, `only ${count} scene found`);
    await finder.getByRole('button', { name: 'Publish…' }).click();

    // Signed out: the dialog signs in first.
    const dialog = publishDialog(page);
    await dialog.getByRole('heading', { name: 'Sign in to publish' }).waitFor();
    await shot(page, 'publish-sign-in');
    await dialog.getByRole('button', { name: 'Sign in to Lumivora' }).click();
    await approveSignIn(program, service, env);

    // The account has no room: the tour's needs are set against the plan until it grows.
    const storage = page.getByRole('dialog', { name: 'Not enough storage' });
    await storage.getByText('This tour requires').waitFor(LONG);
    await storage.getByRole('button', { name: 'Refresh' }).click();
    await storage.getByText(/^No change yet: your plan still has 0\u00a0KB\./).waitFor();
    await shot(page, 'publish-storage');
    service.state.profile.limit_storage = 1;
    await storage.getByRole('button', { name: 'Refresh' }).click();

    // The name form.
    const name = dialog.getByLabel('Tour name');
    await name.waitFor();
    await dialog.getByText(`${count} scenes`, { exact: true }).waitFor();
    await name.fill('  ');
    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    await dialog.getByText('Enter a name for the tour.').waitFor();
    await shot(page, 'publish-name');
    await name.fill('Hall walk');

    // The first scene's first upload is refused; the last scene's confirmation finds the service down.
    service.failFirstUpload(0);
    service.holdSceneCompletion(count - 1);
    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    const unreachable = dialog.getByRole('heading', { name: 'Can’t reach Lumivora' });
    await dialog.getByText(/^Scene \d of \d+$/).or(unreachable).waitFor(LONG);
    await shot(page, 'publish-running');
    await unreachable.waitFor(LONG);
    await shot(page, 'publish-unreachable');
    const [tour] = service.state.tours.values();
    assert.equal(service.state.refusedUploads.length, 1);
    assert.match(service.state.refusedUploads[0], new RegExp(`^/bucket/refuse/${tour.id}/${tour.scenes[0].localId}-1\\.jpg$`));
    assert.ok(tour.scenes[0].uploaded && tour.scenes[0].thumbnail, 'the refused scene was not sent again and confirmed');
    assert.ok(tour.version >= 2, 'the addresses were not renewed after the refused upload');
    assert.deepEqual(savedRecords(home).length, 1);

    // Closing asks first, by the dialog's x or by Escape wherever the focus is; the publish goes on.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    await dialog.getByRole('heading', { name: 'Stop publishing?' }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.getByRole('heading', { name: 'Stop publishing?' }).waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: 'Try now' }).waitFor();
    await dialog.getByRole('button', { name: 'Stop publishing' }).click();
    await dialog.getByRole('heading', { name: 'Stop publishing?' }).waitFor();
    await shot(page, 'publish-stop-question');
    await dialog.getByRole('button', { name: 'Keep publishing' }).click();
    await dialog.getByRole('button', { name: 'Try now' }).waitFor();

    // The program closes in the middle of the publish.
    assert.deepEqual(unexpected(watch), []);
    await browser.close();
    browser = null;
    await program.stop();

    // Started again: the saved publish is offered and continues where it stopped.
    service.holdSceneCompletion(null);
    program = await startProgram({ env, home });
    browser = await openPage(program, { viewport: VIEWPORT, ignoreHTTPSErrors: true, args: service.browserArgs });
    page = browser.page;
    watch = watchPage(page);
    const offered = publishDialog(page);
    await offered.getByRole('heading', { name: 'Publishing interrupted' }).waitFor(LONG);
    await offered.getByText('Hall walk', { exact: true }).waitFor();
    await offered.getByText(new RegExp(`^${count - 1} of ${count} scenes · `)).waitFor();
    await offered.getByText(/^You can continue until /).waitFor();
    await shot(page, 'publish-interrupted');
    await offered.getByRole('button', { name: 'Continue' }).click();
    await offered.getByRole('heading', { name: 'Your tour is published' }).waitFor(LONG);
    assert.equal(await offered.getByLabel('Share link').inputValue(), `https://lumivora.app/t/${tour.id}`);
    await shot(page, 'publish-published');

    assert.equal(service.state.tours.size, 1, 'continuing started a second publication');
    assert.equal(tour.status, 'completed');
    assert.ok(tour.scenes.every((s) => s.uploaded && s.thumbnail));
    assert.equal(tour.request.title, 'Hall walk');
    assert.deepEqual(savedRecords(home), []);
    await offered.getByRole('button', { name: 'Done' }).click();
    await offered.waitFor({ state: 'detached' });
    assert.deepEqual(unexpected(watch), []);
  } finally {
    await browser?.close();
    await program.stop();
    await service.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
});
