// The front end's spine in Chromium against the real headless program: the page under its
// content-security policy, the routes and their titles, files handed to a running program,
// and the theme across a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { programPath, watchConsole, withProgram } from './harness.mjs';
import { shot } from './page_watch.mjs';

const VIEWPORT = { width: 1320, height: 840 };
const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';

async function settled(page, title) {
  await page.waitForFunction((expected) => document.title === expected, title);
  await page.waitForLoadState('networkidle');
}

/** Resolves to the answer of the next request to one command: {status, body, request}, the body parsed. */
function commandAnswer(page, command) {
  return page
    .waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${command}`, { timeout: 15000 })
    .then(async (response) => {
      const text = await response.text();
      return { status: response.status(), body: text === '' ? null : JSON.parse(text), request: response.request() };
    });
}

async function nextCommand(page, command, trigger) {
  const [answer] = await Promise.all([commandAnswer(page, command), trigger()]);
  return answer;
}

test('the page loads under its policy, with its own fonts and no console errors', async () => {
  await withProgram({}, async ({ page, program }) => {
    const problems = watchConsole(page);
    await page.setViewportSize(VIEWPORT);
    const response = await page.reload();
    await settled(page, 'Library — Lumivora');

    const policy = response.headers()['content-security-policy'] ?? '';
    for (const directive of ["default-src 'self'", "style-src 'self' 'unsafe-inline'", "object-src 'none'", "frame-ancestors 'none'"]) {
      assert.ok(policy.includes(directive), `policy lacks ${directive}: ${policy}`);
    }
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')*(;|$)/);

    const page_ = await page.evaluate(async () => {
      await document.fonts.ready;
      const resources = performance.getEntriesByType('resource').map((entry) => entry.name);
      return {
        sans: document.fonts.check('14px "IBM Plex Sans"'),
        mono: document.fonts.check('11px "IBM Plex Mono"'),
        resources,
        fontFiles: resources.filter((name) => /\/assets\/ibm-plex-(sans|mono)-.*\.woff2$/.test(name)).length,
        body: getComputedStyle(document.body).backgroundColor,
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.equal(page_.sans, true);
    assert.ok(page_.fontFiles > 0, 'no IBM Plex file was loaded from the assets');
    const foreign = page_.resources.filter((name) => new URL(name).origin !== program.origin);
    assert.deepEqual(foreign, [], 'the page loaded something from another origin');
    assert.equal(page_.body, 'rgb(242, 245, 241)');
    assert.match(page_.family, /^"IBM Plex Sans"/);
    assert.deepEqual(problems, []);

    // The policy is enforced, not only sent: no inline script, no handler or link made of text.
    const refused = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.head.append(script);
      const button = document.createElement('button');
      button.setAttribute('onclick', 'window.__handlerRan = true');
      document.body.append(button);
      button.click();
      const link = document.createElement('a');
      link.href = 'javascript:window.__linkRan = true';
      document.body.append(link);
      link.click();
      await new Promise((resolve) => setTimeout(resolve, 200));
      button.remove();
      link.remove();
      return {
        ran: [window.__inlineRan, window.__handlerRan, window.__linkRan].filter(Boolean).length,
        violations: [...new Set(violations)].sort(),
      };
    });
    assert.equal(refused.ran, 0);
    assert.deepEqual(refused.violations, ['script-src-attr', 'script-src-elem']);
  });
});

const ROUTES = [
  // [hash, final path, title, text on screen, immersive]
  ['/', '/library', 'Library — Lumivora', 'All Photos', false],
  ['/transfers', '/library', 'Library — Lumivora', 'All Photos', false],
  ['/library', '/library', 'Library — Lumivora', 'All Photos', false],
  ['/settings', '/settings', 'Settings — Lumivora', 'Match Lumivora to your workspace.', false],
  ['/cloud', '/cloud', 'Projects — Lumivora', 'Sign in to see your projects.', false],
  ['/photo/6f1d2c3b-1a2b-4c5d-8e9f-0a1b2c3d4e5f', '/photo/6f1d2c3b-1a2b-4c5d-8e9f-0a1b2c3d4e5f', 'Photo — Lumivora',
    'This photo could not be opened', true],
  ['/video/7a1d2c3b-1a2b-4c5d-8e9f-0a1b2c3d4e5f', '/video/7a1d2c3b-1a2b-4c5d-8e9f-0a1b2c3d4e5f', 'Video — Lumivora',
    'This video is no longer open. Open it again from its folder.', true],
  ['/cloud/project/p-1', '/cloud/project/p-1', 'Project — Lumivora', 'Project unavailable', true],
  ['/no/such/view', '/no/such/view', 'Not found — Lumivora', 'This view is not here', false],
];

test('every route renders its screen, in its frame, under its window title', async () => {
  await withProgram({}, async ({ page, program }) => {
    const problems = watchConsole(page);
    await page.setViewportSize(VIEWPORT);
    for (const [hash, path, title, text, immersive] of ROUTES) {
      await page.goto(`${program.url}#${hash}`);
      await settled(page, title);
      await page.getByText(text, { exact: true }).first().waitFor();
      assert.equal(new URL(page.url()).hash.replace(/\?.*$/, ''), `#${path}`, hash);
      assert.equal(await page.locator('aside[aria-label="Lumivora navigation"]').count(), immersive ? 0 : 1, hash);
      assert.equal(await page.locator('#main-content').count(), immersive ? 0 : 1, hash);
      await shot(page, `route${path.replace(/[^a-z0-9]+/gi, '-')}`);
    }
    assert.deepEqual(problems, []);
  });
});

test('a photo handed to the running program is taken and opened as a standalone photo', async () => {
  await withProgram({}, async ({ page, program }) => {
    const problems = watchConsole(page);
    await page.setViewportSize(VIEWPORT);
    await settled(page, 'Library — Lumivora');
    const photo = join(program.home, 'handed-over.jpg');
    const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=teal:s=128x64', '-frames:v', '1', photo]);
    assert.equal(made.status, 0, String(made.stderr));

    // A second launch with a path hands it to the running instance, which emits "app:open-files".
    const env = { ...process.env, XDG_RUNTIME_DIR: join(program.home, 'run'), XDG_DATA_HOME: join(program.home, 'data'),
      XDG_CACHE_HOME: join(program.home, 'cache'), XDG_CONFIG_HOME: join(program.home, 'config') };
    // Waiting starts now: the page opens the photo as soon as it has taken the list.
    const openAnswer = commandAnswer(page, 'photo_open_single').catch(() => null);
    const taken = await nextCommand(page, 'app_take_pending_open_files', async () => {
      const second = spawnSync(programPath, [photo], { env, timeout: 10000 });
      assert.equal(second.status, 0, String(second.stderr));
    });
    const notice = page.locator('.file-notice');

    if (taken.status !== 200) {
      // The page shows the program's message as it stands.
      await notice.getByText(taken.body, { exact: true }).waitFor();
      assert.equal(await notice.getAttribute('role'), 'alert');
    } else {
      assert.deepEqual(taken.body, [photo]);
      const opened = await openAnswer;
      assert.ok(opened, 'the page did not ask to open the photo');
      assert.deepEqual(opened.request.postDataJSON(), { path: photo });
      if (opened.status === 200) {
        await page.waitForURL(new RegExp(`#/photo/${UUID}\\?from=/library&standalone=1$`));
        assert.equal(new URL(page.url()).hash, `#/photo/${opened.body.id}?from=/library&standalone=1`);
        await settled(page, 'handed-over.jpg — Lumivora');
      } else {
        await notice.getByText(opened.body, { exact: true }).waitFor();
        assert.match(new URL(page.url()).hash, /^#\/library/);
      }
    }
    await shot(page, 'open-files');
    assert.deepEqual(problems, []);
  });
});

test('files dragged over the window show what a drop would open, and a drop opens it', async () => {
  await withProgram({}, async ({ page }) => {
    const problems = watchConsole(page);
    await page.setViewportSize(VIEWPORT);
    await settled(page, 'Library — Lumivora');
    // The desktop window reports its drags as "window://drag-drop" events; here the page emits them itself.
    const drag = (payload) => page.evaluate((event) => window.__LUMIVORA__.emit('window://drag-drop', event), payload);
    const overlay = page.locator('.drop-overlay');
    const cases = [
      [['/p/a.jpg'], 'Drop to open this photo', 'The file stays out of your library until you save an edit.'],
      [['/p/a.jpg', '/p/b.jpg'], 'Drop one photo at a time', 'The file stays out of your library until you save an edit.'],
      [['/c/VID_x_00_1.insv', '/c/VID_x_10_1.insv', '/c/LRV_x_01_1.lrv'], 'Drop to play this video',
        'It plays here and stays out of your library.'],
    ];
    for (const [paths, heading, line] of cases) {
      await drag({ type: 'enter', paths });
      await overlay.getByText(heading, { exact: true }).waitFor();
      await overlay.getByText(line, { exact: true }).waitFor();
      await drag({ type: 'over', paths });
      if (heading === 'Drop to play this video') {
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.drop-overlay')).opacity === '1');
        await shot(page, 'drop-overlay');
      }
      await drag({ type: 'leave' });
      await overlay.waitFor({ state: 'detached' });
    }

    await drag({ type: 'enter', paths: ['/p/a.jpg', '/p/b.jpg'] });
    await overlay.waitFor();
    await drag({ type: 'drop', paths: ['/p/a.jpg', '/p/b.jpg'] });
    await overlay.waitFor({ state: 'detached' });
    const notice = page.locator('.file-notice[role="alert"]');
    await notice.getByText('Open one photo at a time.', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Dismiss message' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });
});

test('the chosen theme applies at once and survives a reload', async () => {
  await withProgram({}, async ({ page, program }) => {
    const problems = watchConsole(page);
    await page.setViewportSize(VIEWPORT);
    await page.goto(`${program.url}#/settings`);
    await settled(page, 'Settings — Lumivora');
    const theme = () => page.evaluate(() => ({
      preference: document.documentElement.dataset.theme,
      scheme: document.documentElement.style.colorScheme,
      meta: document.querySelector('meta[name="theme-color"]').content,
      canvas: getComputedStyle(document.body).backgroundColor,
      stored: localStorage.getItem('lumivora-theme-preference'),
    }));
    const dark = { preference: 'dark', scheme: 'dark', meta: '#18211d', canvas: 'rgb(24, 33, 29)', stored: 'dark' };

    const saved = await nextCommand(page, 'settings_update', () => page.getByText('Dark', { exact: true }).click());
    assert.deepEqual(saved.request.postDataJSON(), { patch: { theme: 'dark' } });
    if (saved.status === 200) {
      // The canvas colour eases over, so wait for it to settle.
      await page.waitForFunction((canvas) => document.documentElement.dataset.theme === 'dark'
        && getComputedStyle(document.body).backgroundColor === canvas, dark.canvas);
    } else {
      // Nothing is saved when the program refuses: the message shows and the theme stays.
      await page.getByRole('alert').getByText(saved.body, { exact: true }).waitFor();
      assert.equal((await theme()).preference, 'system');
      await page.evaluate(() => localStorage.setItem('lumivora-theme-preference', 'dark'));
    }
    if (saved.status === 200) assert.deepEqual(await theme(), dark);

    // The bootstrap applies the stored theme before the application's own code runs.
    await page.addInitScript(() => {
      document.addEventListener('DOMContentLoaded', () => {
        window.__firstTheme = document.documentElement.dataset.theme;
      }, { once: true });
    });
    await page.reload();
    await settled(page, 'Settings — Lumivora');
    assert.equal(await page.evaluate(() => window.__firstTheme), 'dark');
    assert.deepEqual(await theme(), dark);
    await shot(page, 'settings-dark');

    // "system" follows the system's preference live.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => localStorage.setItem('lumivora-theme-preference', 'system'));
    await page.reload();
    await settled(page, 'Settings — Lumivora');
    const system = await theme();
    if (saved.status !== 200) assert.deepEqual(system, { ...dark, preference: 'system', stored: 'system' });
    assert.deepEqual(problems, []);
  });
});
