// The update notice in Chromium against a local release server. A copy run
// as an AppImage: the automatic check offers the signed release, "Update"
// downloads and verifies it, a cached installer changed behind the program's
// back is refused at install, the settings card downloads it again, and the
// install ends the program once the new AppImage runs in place of the old.
// A copy not run as an AppImage sends the user to the download page. A
// failed automatic check, run even when the program opens straight onto a
// photo, says that checking failed, its detail one click away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { openPage, startProgram } from './harness.mjs';

async function startReleaseServer() {
  const folder = mkdtempSync(join(tmpdir(), 'lumivora-releases-'));
  const serverPath = process.env.LUMIVORA_TEST_RELEASE_SERVER
    ?? join(new URL('../..', import.meta.url).pathname, 'build/tests/support/lumivora_test_release_server');
  const child = spawn(serverPath, ['--folder', folder, '--version', '0.7.0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  return {
    ...JSON.parse(line),
    artifact: join(folder, 'Lumivora-0.7.0-x86_64.AppImage'),
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Polls a file-system condition (the program writes these files on its own time).
async function until(what, condition, timeout = 60_000) {
  for (const deadline = Date.now() + timeout; Date.now() < deadline;) {
    const value = condition();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

let releases;
before(async () => { releases = await startReleaseServer(); });
after(async () => { await releases?.stop(); });

const releaseEnv = () => ({
  LUMIVORA_TEST_UPDATE_ORIGIN: releases.origin,
  LUMIVORA_TEST_UPDATE_TRUST: releases.trust,
  LUMIVORA_TEST_UPDATER_PUBKEY: releases.pubkey,
});

test('an AppImage copy downloads, refuses a changed installer, and restarts as the new version', async () => {
  const home = mkdtempSync(join(tmpdir(), 'lumivora-e2e-update-'));
  const installed = join(home, 'Lumivora.AppImage');
  const started = join(home, 'started.log');
  writeFileSync(installed, 'the running version', { mode: 0o755 });
  const program = await startProgram({
    home,
    env: { ...releaseEnv(), APPIMAGE: installed, LUMIVORA_TEST_APPIMAGE_LOG: started },
  });
  const { page, close } = await openPage(program);
  try {
    const notice = page.getByTestId('update-notice');
    await notice.getByRole('heading', { name: 'Lumivora 0.7.0 is available' }).waitFor();
    await notice.getByText('Scans start sooner.').waitFor();
    const dot = page.locator('.account').getByText('Update available');
    assert.equal(await dot.count(), 1);

    await notice.getByRole('button', { name: 'Update', exact: true }).click();
    await notice.getByRole('heading', { name: 'Lumivora 0.7.0 is ready to install' }).waitFor();

    // The cached installer changes after its verification: the install checks it again and refuses.
    const versionFolder = join(home, 'cache/app.lumivora.desktop/updater/direct-stable/0.7.0');
    const [cached] = readdirSync(versionFolder).filter((name) => name.endsWith('-Lumivora-0.7.0-x86_64.AppImage'));
    appendFileSync(join(versionFolder, cached), 'changed');
    await notice.getByRole('button', { name: 'Install and restart' }).click();
    await notice.getByRole('heading', { name: 'The update couldn’t finish' }).waitFor();
    await notice.getByText('The verified installer cache changed; download it again').waitFor();
    assert.equal(await dot.count(), 1, 'a failed update is still pending');
    assert.equal(existsSync(join(versionFolder, cached)), false);
    assert.equal(readFileSync(installed, 'utf8'), 'the running version');

    await notice.getByRole('button', { name: 'Details' }).click();
    await page.waitForURL(/#\/settings/);
    const card = page.locator('.updates-card');
    await card.getByText('The update could not complete').waitFor();
    await page.locator('.installation').getByText('direct-stable · install-and-relaunch').waitFor();
    assert.equal(await card.getByRole('alert').count(), 0, 'the failure is repeated under its box');
    assert.equal(await page.getByTestId('update-notice').count(), 0);  // hidden on the settings screen
    await card.getByRole('button', { name: 'Retry download' }).click();
    await card.getByText('Update verified and ready', { exact: true }).waitFor();
    await card.getByText(/^SHA-256 [0-9a-f]{64}$/).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Save installer…' }).isEnabled(), true);

    // The install ends this program once the checked AppImage, put in place of the running one, has started.
    const exited = once(program.process, 'exit');
    await card.getByRole('button', { name: 'Install and restart' }).click();
    const [code] = await exited;
    assert.equal(code, 0);
    const log = await until('the new version to start', () => existsSync(started) && readFileSync(started, 'utf8'));
    assert.ok(log.startsWith(`${installed}\n`), log);
    assert.match(log, /\nparent=\d+\n$/);
    assert.deepEqual(readFileSync(installed), readFileSync(releases.artifact));
  } finally {
    await close();
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a copy not run as an AppImage points to the download page', async () => {
  const program = await startProgram({ env: { ...releaseEnv(), APPIMAGE: '' } });
  const { page, close } = await openPage(program);
  try {
    const notice = page.getByTestId('update-notice');
    await notice.getByRole('heading', { name: 'Lumivora 0.7.0 is available' }).waitFor();
    await notice.getByText('cannot replace itself: get the new version from the download page').waitFor();
    assert.equal(await notice.getByRole('button', { name: 'Update', exact: true }).count(), 0);
    await notice.getByRole('button', { name: 'Open download page' }).click();
    const opened = join(program.home, 'opener.log');
    await until('the download page to open',
      () => existsSync(opened) && readFileSync(opened, 'utf8').includes('https://lumivora.app/desktop/download'));

    // Settings says the same of this copy as the notice and the native status.
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    await page.locator('.installation').getByText('direct-stable · download-page').waitFor();
    const card = page.locator('.updates-card');
    await card.getByText('Lumivora 0.7.0 is available', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Open download page…' }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Repair installation…' }).count(), 0);
  } finally {
    await close();
    await program.stop();
  }
});

test('a failed automatic check, started on the photo screen, says that checking failed', async () => {
  // Without a release server of its own the check goes to a closed port and fails at once.
  const program = await startProgram({ env: { APPIMAGE: '' } });
  const { page, close } = await openPage({ ...program, url: `${program.url}#/photo/not-in-the-library` });
  try {
    await page.waitForFunction(() => localStorage.getItem('lumivora-update-last-auto-check-failure'), null, { timeout: 60_000 });
    assert.match(page.url(), /#\/photo\//);
    assert.equal(await page.locator('.app-shell').count(), 0, 'the check ran before any framed screen');

    await page.evaluate(() => { window.location.hash = '#/settings'; });
    const card = page.locator('.updates-card');
    await card.getByText('Lumivora couldn’t check for updates', { exact: true }).waitFor();
    await card.getByText('Nothing was downloaded or changed. Try again later.').waitFor();
    assert.equal(await card.getByText('The update could not complete').count(), 0);
    assert.equal(await card.getByRole('alert').count(), 0, 'the raw failure is not repeated under the box');
    const detail = card.locator('details');
    assert.equal(await detail.locator('p').isVisible(), false, 'the detail does not lead');
    await detail.getByText('Details').click();
    assert.notEqual((await detail.locator('p').innerText()).trim(), '');
    assert.equal(await page.locator('.account').getByText('Update available').count(), 0);
    // No check has succeeded yet: the line says so, and when the failed try was.
    const failedAt = Number(await page.evaluate(() => localStorage.getItem('lumivora-update-last-auto-check-failure')));
    const when = await page.evaluate((at) => new Date(at).toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' }), failedAt);
    await card.getByText(`Last checked Not yet · Last try failed ${when}`).waitFor();
  } finally {
    await close();
    await program.stop();
  }
});
