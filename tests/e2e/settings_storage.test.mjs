// The settings screen and its device-storage section in Chromium against the real program:
// settings kept across a restart, and the unused-data review over a real library on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, unlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { openPage, startProgram, watchConsole } from './harness.mjs';
import { shot as shotPage } from './page_watch.mjs';

const VIEWPORT = { width: 1320, height: 900 };
const GB = 1073741824;

// The main region scrolls, not the document: the window grows to show the whole screen at once.
const shot = (page, name) => shotPage(page, name, async (path) => {
  const height = await page.evaluate(() => document.getElementById('main-content')?.scrollHeight ?? 0);
  await page.setViewportSize({ width: VIEWPORT.width, height: Math.max(VIEWPORT.height, height) });
  await page.screenshot({ path, animations: 'disabled' });
  await page.setViewportSize(VIEWPORT);
});

/** The answer of the next call of one command, with its request: {status, body, request}. */
async function nextAnswer(page, command, trigger) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${command}`, { timeout: 60000 }),
    trigger(),
  ]);
  const text = await response.text();
  return { status: response.status(), body: text === '' ? null : JSON.parse(text), request: response.request() };
}

async function openSettings(page, program) {
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${program.url}#/settings`);
  await page.waitForFunction(() => document.title === 'Settings — Lumivora');
  // The storage figures are the last thing the screen loads.
  await page.getByText('Lumivora on this device', { exact: true }).waitFor();
}

async function useTheme(page, theme) {
  const saved = await nextAnswer(page, 'settings_update', () => page.locator('.theme-card', { hasText: theme }).click());
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme.toLowerCase());
  return saved;
}

function makeImage(path, size, colour) {
  const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}`,
    '-frames:v', '1', path]);
  assert.equal(made.status, 0, String(made.stderr));
}

function digests(folder) {
  const found = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else found.set(relative(folder, path), createHash('sha256').update(readFileSync(path)).digest('hex'));
    }
  };
  walk(folder);
  return found;
}

test('settings chosen on the screen survive a restart of the program', async () => {
  const home = mkdtempSync(join(tmpdir(), 'lumivora-settings-'));
  try {
    let program = await startProgram({ home });
    let browser = await openPage(program);
    try {
      const problems = watchConsole(browser.page);
      await openSettings(browser.page, program);
      const page = browser.page;
      const dark = await useTheme(page, 'Dark');
      assert.deepEqual(dark.request.postDataJSON(), { patch: { theme: 'dark' } });
      const limit = await nextAnswer(page, 'settings_update', () => page.getByLabel('Preview limit').selectOption(String(5 * GB)));
      assert.deepEqual([limit.status, limit.request.postDataJSON()], [200, { patch: { cacheLimitBytes: 5 * GB } }]);
      const automatic = page.getByRole('checkbox', { name: /^Check automatically/ });
      assert.equal(await automatic.isChecked(), true);
      const off = await nextAnswer(page, 'settings_update', () => automatic.uncheck());
      assert.equal(off.status, 200);
      assert.deepEqual([off.body.theme, off.body.cacheLimitBytes, off.body.checkForUpdatesAutomatically],
        ['dark', 5 * GB, false]);
      // The figures follow the new limit.
      await page.waitForFunction((bytes) => document.querySelector('#preview-limit').value === String(bytes), 5 * GB);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await program.stop();
    }

    // A new Chromium profile has nothing in its local storage: what shows now comes from the program.
    // Started without a session bus, no Secret Service answers: the account card says where sign-in is kept.
    program = await startProgram({ home, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    browser = await openPage(program);
    try {
      const page = browser.page;
      const problems = watchConsole(page);
      await openSettings(page, program);
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal(await page.locator('input[name="theme"][value="dark"]').isChecked(), true);
      assert.equal(await page.getByLabel('Preview limit').inputValue(), String(5 * GB));
      assert.equal(await page.getByRole('checkbox', { name: /^Check automatically/ }).isChecked(), false);
      await page.locator('.account-card').getByText(/No keyring is running, so your sign-in is kept unencrypted in files/).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await program.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('the screen reports each load that fails on its own card and shows the rest', async () => {
  const program = await startProgram();
  const browser = await openPage(program);
  try {
    const page = browser.page;
    const problems = watchConsole(page);
    await openSettings(page, program);
    const updates = page.locator('section', { has: page.locator('#updates-heading') });
    // The updater is not in this build: its status fails, and only its card says so.
    const status = await page.evaluate(() => window.__LUMIVORA__.invoke('updater_status', {}).then(() => null, (m) => m));
    if (status !== null) await updates.getByRole('alert').getByText(status, { exact: true }).waitFor();
    assert.equal(await page.locator('.page-header ~ .notice.error').count(), 0);
    const installation = page.locator('.installation');
    await installation.getByText(/^Linux · /).waitFor();
    await installation.getByText('HEIC and HEIF photos', { exact: true }).waitFor();
    assert.deepEqual(problems, []);

    for (const theme of ['Light', 'Dark']) {
      await useTheme(page, theme);
      await page.locator('.usage-card summary').click();
      await page.locator('.usage-details').waitFor();
      await shot(page, `settings-${theme.toLowerCase()}`);
      await page.locator('.usage-card summary').click();
    }
  } finally {
    await browser.close();
    await program.stop();
  }
});

test('an audit is cancelled once, then runs to the end and cleans up only what was chosen', async () => {
  const home = mkdtempSync(join(tmpdir(), 'lumivora-audit-'));
  const library = join(home, 'library');
  mkdirSync(join(library, 'trip'), { recursive: true });
  const originals = ['keep-1.jpg', 'keep-2.png', 'trip/keep-3.jpg', 'gone-1.jpg', 'trip/gone-2.jpg'];
  originals.forEach((name, i) => makeImage(join(library, name), '512x256', ['teal', 'orange', 'navy', 'olive', 'maroon'][i]));
  const answers = join(home, 'dialogs.txt');
  writeFileSync(answers, `${library}\n`);

  // The first audit waits in its first phase until this file exists, so its cancel always finds it running.
  const auditGate = join(home, 'audit-gate');
  const program = await startProgram({
    home,
    env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers, LUMIVORA_TEST_AUDIT_GATE: auditGate },
  });
  const browser = await openPage(program);
  try {
    const page = browser.page;
    const problems = watchConsole(page);
    await openSettings(page, program);
    await nextAnswer(page, 'library_add_root', () => page.getByRole('button', { name: 'Add folder…' }).click());
    await page.locator('.row', { hasText: 'library' }).getByText('5 photos', { exact: true }).waitFor({ timeout: 60000 });

    // Ask the program directly: every photo it indexed, by name, for the disk checks below.
    const listed = await page.evaluate(() => window.__LUMIVORA__.invoke('photo_list', { query: {} }));
    const idOf = new Map(listed.items.map((photo) => [photo.relativePath ?? photo.fileName, photo.id]));
    const cacheDir = join(home, 'cache', 'app.lumivora.desktop', 'photos');
    const strays = { 'stray-a.jpg': 3000, 'stray-b.jpg': 2000, 'stray-c.bin': 1000 };
    for (const [name, size] of Object.entries(strays)) writeFileSync(join(cacheDir, name), Buffer.alloc(size, 7));
    unlinkSync(join(library, 'gone-1.jpg'));
    unlinkSync(join(library, 'trip/gone-2.jpg'));
    // The folder watcher's rescan marks both as missing; the audits start from that state.
    await page.locator('.row', { hasText: 'library' }).getByText('3 photos', { exact: true }).waitFor({ timeout: 60000 });

    const originalDigests = digests(library);
    const events = await page.evaluateHandle(() => {
      const seen = [];
      window.__LUMIVORA__.listen('storage:audit-progress', (payload) => seen.push(payload));
      return seen;
    });

    const dialog = page.getByRole('dialog', { name: 'Find unused data' });
    const [scanRequest] = await Promise.all([
      page.waitForRequest((r) => new URL(r.url()).pathname === '/ipc/storage_scan_abandoned'),
      page.getByRole('button', { name: 'Find unused data…' }).click(),
    ]);
    const firstGeneration = scanRequest.postDataJSON().request.generation;
    await dialog.getByText('Checking library…', { exact: true }).waitFor();
    const cancel = await nextAnswer(page, 'storage_cancel_abandoned_scan', () => dialog.getByRole('button', { name: 'Cancel scan' }).click());
    assert.deepEqual(cancel.request.postDataJSON(), { generation: firstGeneration });
    assert.equal(cancel.body, true, 'the scan had already ended when it was cancelled');
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Storage check cancelled. Nothing was removed.', { exact: true }).waitFor({ state: 'attached' });
    await page.waitForFunction((seen) => seen.some((e) => e.phase === 'cancelled'), events);
    const cancelledScans = await events.evaluate((seen) => seen.filter((e) => e.phase === 'cancelled').map((e) => e.generation));
    assert.deepEqual([...new Set(cancelledScans)], [firstGeneration]);
    for (const name of Object.keys(strays)) assert.ok(existsSync(join(cacheDir, name)), `${name} was removed by a cancelled scan`);

    // Run to the end.
    writeFileSync(auditGate, '');
    await page.getByRole('button', { name: 'Find unused data…' }).click();
    await dialog.getByText('potentially reclaimable', { exact: true }).waitFor({ timeout: 120000 });
    const previews = dialog.locator('section', { hasText: 'Unreferenced previews' });
    for (const name of Object.keys(strays)) assert.equal(await previews.getByRole('checkbox', { name: new RegExp(name) }).isChecked(), true);
    const missing = dialog.locator('section', { hasText: 'Missing from library' });
    assert.equal(await missing.getByRole('checkbox').count(), 2, await dialog.innerText());
    for (const box of await missing.getByRole('checkbox').all()) assert.equal(await box.isChecked(), false);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.dialog-panel')).opacity === '1');
    await shot(page, 'storage-review-light');

    // Keep one stray file, add one missing photo.
    await previews.getByRole('checkbox', { name: /stray-c\.bin/ }).uncheck();
    await missing.getByRole('checkbox', { name: /gone-1\.jpg/ }).check();
    await dialog.getByText(/^3 items selected · /).waitFor();
    await dialog.getByRole('button', { name: 'Review cleanup…' }).click();
    await dialog.getByText(/^This will free about .+ by removing 1 missing-photo record and 2 ownerless cache items\.$/).waitFor();
    await shot(page, 'storage-confirm-light');
    const cacheBefore = new Set(readdirSync(cacheDir));
    const cleaned = await nextAnswer(page, 'storage_cleanup_abandoned', () => dialog.getByRole('button', { name: 'Remove selected data' }).click());
    assert.equal(cleaned.status, 200, JSON.stringify(cleaned.body));
    assert.equal(cleaned.request.postDataJSON().input.candidateIds.length, 3);
    await dialog.getByText('Cleanup complete', { exact: true }).waitFor();
    await dialog.getByText('Removed 3 selected items.', { exact: true }).waitFor();
    await shot(page, 'storage-complete-light');

    // On disk: the two chosen stray files and the missing photo's previews are gone, nothing else.
    const goneId = idOf.get('gone-1.jpg');
    assert.ok(goneId, 'gone-1.jpg was not indexed');
    const cacheAfter = new Set(readdirSync(cacheDir));
    const removed = [...cacheBefore].filter((name) => !cacheAfter.has(name)).sort();
    const expected = [...cacheBefore].filter((name) => name === 'stray-a.jpg' || name === 'stray-b.jpg'
      || name.startsWith(goneId)).sort();
    assert.deepEqual(removed, expected);
    assert.ok(cacheAfter.has('stray-c.bin'));
    assert.deepEqual(digests(library), originalDigests, 'an original photo changed');
    assert.equal(cleaned.body.removedCandidateIds.length, 3);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.usage-card summary').click();
    await shot(page, 'settings-library-light');

    // A new audit finds only what was kept (seen in the dark theme this time).
    await useTheme(page, 'Dark');
    await page.getByRole('button', { name: 'Find unused data…' }).click();
    await dialog.getByText('potentially reclaimable', { exact: true }).waitFor({ timeout: 120000 });
    assert.deepEqual(await dialog.locator('section', { hasText: 'Unreferenced previews' }).getByRole('checkbox').count(), 1);
    await dialog.getByRole('checkbox', { name: /stray-c\.bin/ }).waitFor();
    assert.deepEqual(await dialog.locator('section', { hasText: 'Missing from library' }).getByRole('checkbox').count(), 1);
    await dialog.getByRole('checkbox', { name: /gone-2\.jpg/ }).waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.dialog-panel')).opacity === '1');
    await shot(page, 'storage-review-dark');
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
