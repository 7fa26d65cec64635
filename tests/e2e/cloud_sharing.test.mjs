// Cloud sharing in Chromium against the real program and a stand-in cloud
// service with its object store on 127.0.0.1: sign-in through a callback link
// handed to a second start of the program, the projects list and the project
// viewer, a photo shared with Dovod Ezera and its link shown, and a full
// cloud storage explained.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startProgram } from './harness.mjs';
import { approveSignIn, startCloudService } from './cloud_service.mjs';
import { FIXTURE_FILES, makeLibrary } from './library_fixture.mjs';
import { shot } from './page_watch.mjs';

const VIEWPORT = { width: 1280, height: 800 };
const LONG = { timeout: 60000 };

const projects = [
  { id: 'p1', name: 'Harbour walk', updated_at: '2026-11-02T10:00:00Z', scenesCount: 3, publicationState: 'published', listing: true, shareUrl: 'https://lumivora.app/t/p1' },
  { id: 'p2', name: 'Shared loft', updated_at: '2026-10-01T10:00:00Z', scenes: [{ url: '' }], scope: 'shared', role: 'view' },
];

async function signIn(page, program, service, env) {
  await page.goto(`${program.url}#/cloud`);
  await page.getByRole('heading', { name: 'Sign in to see your projects.' }).waitFor(LONG);
  await page.getByRole('button', { name: 'Sign in to Lumivora' }).click();
  await page.getByText('Finish signing in in your browser…').waitFor();
  await approveSignIn(program, service, env);
}

async function openPhoto(page, fileName) {
  await page.goto(await page.evaluate(() => location.href.split('#')[0] + '#/library'));
  await page.locator('.photo-card', { hasText: fileName }).click();
  await page.waitForFunction(() => location.hash.startsWith('#/photo/'));
  // The viewer's chrome fades over the stage; the keyboard reaches it as a person's would.
  await page.getByRole('button', { name: 'Share photo' }).focus();
  await page.keyboard.press('Enter');
  return page.getByRole('dialog', { name: 'Dovod Ezera' });
}

test('sign-in, projects, a shared photo and a full cloud storage', async () => {
  const work = mkdtempSync(join(tmpdir(), 'lumivora-cloud-'));
  const folder = makeLibrary(join(work, 'Panoramas'), { video: false, panoramaWidth: 1024 });
  const answers = join(work, 'dialogs.txt');
  writeFileSync(answers, `${folder}\n`);
  const service = await startCloudService({ folder: join(work, 'service'), projects });
  const env = { ...service.programEnv, LUMIVORA_TEST_DIALOG_ANSWERS: answers };
  const program = await startProgram({ env });
  let browser;
  try {
    browser = await openPage(program, { viewport: VIEWPORT, ignoreHTTPSErrors: true, args: service.browserArgs });
    const { page } = browser;
    await page.getByRole('button', { name: 'Add Folder…' }).click();
    await page.locator('.photo-card', { hasText: FIXTURE_FILES.sphere }).waitFor(LONG);

    await signIn(page, program, service, env);
    const grid = page.getByRole('list', { name: 'My projects' });
    await grid.getByText('Harbour walk').waitFor(LONG);
    const exchange = service.requestsTo('POST', '/oauth/token');
    assert.equal(exchange.length, 1, 'the callback link was exchanged more than once');
    assert.match(exchange[0].body.toString(), /code_verifier=[A-Za-z0-9_-]{86}(&|$)/);
    await shot(page, 'cloud-projects');

    await page.getByRole('button', { name: 'Shared with me' }).click();
    await page.getByRole('list', { name: 'Projects shared with me' }).getByText('Shared loft').waitFor();
    assert.match(page.url(), /scope=shared/);
    await page.getByRole('button', { name: 'Mine' }).click();

    await page.getByRole('link', { name: 'Open Harbour walk, 3 scenes' }).click();
    const frame = page.frameLocator('iframe[title="Harbour walk read-only Lumivora viewer"]');
    await frame.getByRole('heading', { name: 'Project p1' }).waitFor(LONG);
    await shot(page, 'cloud-project-viewer');
    await page.getByRole('button', { name: 'Back to Lumivora projects' }).click();
    await grid.waitFor();

    // A share from the photo viewer, through the native upload to the store.
    const dialog = await openPhoto(page, FIXTURE_FILES.sphere);
    await dialog.getByText(/1,?024 × 512 · /).waitFor(LONG);
    await shot(page, 'share-form');
    await dialog.getByLabel('Title').fill('   ');
    await dialog.getByRole('button', { name: 'Share photo' }).click();
    await dialog.getByText('Enter a title for the shared photo.').waitFor();
    await dialog.getByLabel('Title').fill('Harbour at dusk');
    await dialog.getByRole('button', { name: 'Share photo' }).click();
    await dialog.getByRole('heading', { name: 'Your panorama is ready' }).waitFor(LONG);
    assert.equal(await dialog.getByLabel('Share link').inputValue(), 'https://lumivora.app/s/s1');
    await shot(page, 'share-completed');
    const share = [...service.state.shares.values()][0];
    assert.equal(share.title, 'Harbour at dusk');
    assert.equal(share.status, 'completed');
    assert.ok(share.thumbnail, 'the share picture was not attached');
    await dialog.getByRole('button', { name: 'Done' }).click();

    // The account is full now: the next share is explained, not sent.
    service.state.profile.limit_storage = 0;
    const second = await openPhoto(page, FIXTURE_FILES.plain);
    await second.getByText(/1,?024 × 512 · /).waitFor(LONG);
    await second.getByRole('button', { name: 'Share photo' }).click();
    const quota = page.getByRole('dialog', { name: 'Storage limit reached' });
    await quota.waitFor();
    await quota.getByText('This photo requires').waitFor();
    await shot(page, 'storage-full');
    assert.equal(service.state.shares.size, 1, 'a share was created for a photo that does not fit');
    await quota.getByRole('button', { name: 'Close', exact: true }).click();
  } finally {
    await browser?.close();
    await program.stop();
    await service.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
