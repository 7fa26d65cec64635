// The update notice in Chromium against a local release server: the
// automatic check offers the signed release, "Update" downloads and verifies
// it, and an install that cannot start shows its reason; the settings card
// tells the same story.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

test('the update notice offers, downloads and explains a signed release', async () => {
  const releases = await startReleaseServer();
  const program = await startProgram({
    env: {
      LUMIVORA_TEST_UPDATE_ORIGIN: releases.origin,
      LUMIVORA_TEST_UPDATE_TRUST: releases.trust,
      LUMIVORA_TEST_UPDATER_PUBKEY: releases.pubkey,
      APPIMAGE: '',
    },
  });
  const { page, close } = await openPage(program);
  try {
    const notice = page.getByTestId('update-notice');
    // The automatic check at start finds the release.
    await notice.getByRole('heading', { name: 'Lumivora 0.7.0 is available' }).waitFor();
    await notice.getByText('Scans start sooner.').waitFor();

    await notice.getByRole('button', { name: 'Update', exact: true }).click();
    await notice.getByRole('heading', { name: 'Lumivora 0.7.0 is ready to install' }).waitFor();
    const install = notice.getByRole('button', { name: 'Install and restart' });
    assert.equal(await install.isEnabled(), true);

    // This program was not started from an AppImage: the install says so and the program keeps running.
    await install.click();
    await notice.getByRole('heading', { name: 'The update couldn’t finish' }).waitFor();
    await notice.getByText('This copy of Lumivora was not installed as an AppImage; get the new version from the download page').waitFor();

    await notice.getByRole('button', { name: 'Details' }).click();
    await page.waitForURL(/#\/settings/);
    const card = page.locator('.updates-card');
    await card.getByText('The update could not complete').waitFor();
    await card.getByText(/^SHA-256 [0-9a-f]{64}$/).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Save installer…' }).isEnabled(), true);
    assert.equal(await page.getByTestId('update-notice').count(), 0);  // hidden on the settings screen
  } finally {
    await close();
    await program.stop();
    await releases.stop();
  }
});
