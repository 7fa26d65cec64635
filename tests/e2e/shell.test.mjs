// The page in Chromium: the injected bridge and the context-menu guard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startProgram, withProgram } from './harness.mjs';
import { watchPage } from './page_watch.mjs';

test('the context-menu guard leaves the menu only to text fields and marked elements', async () => {
  await withProgram({}, async ({ page }) => {
    const verdicts = await page.evaluate(() => {
      const cases = {
        plain: '<div id="t">text</div>',
        marked: '<section data-native-context-menu><span id="t">x</span></section>',
        textarea: '<textarea id="t"></textarea>',
        untyped: '<input id="t">',
        text: '<input id="t" type="text">',
        search: '<input id="t" type="search">',
        email: '<input id="t" type="email">',
        url: '<input id="t" type="url">',
        tel: '<input id="t" type="tel">',
        password: '<input id="t" type="password">',
        number: '<input id="t" type="number">',
        checkbox: '<input id="t" type="checkbox">',
        editable: '<div contenteditable><b id="t">x</b></div>',
        notEditable: '<div contenteditable="false"><b id="t">x</b></div>',
        button: '<button id="t">x</button>',
      };
      const out = {};
      for (const [name, html] of Object.entries(cases)) {
        const host = document.createElement('div');
        host.innerHTML = html;
        document.body.append(host);
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        out[name] = host.querySelector('#t').dispatchEvent(event) ? 'menu' : 'cancelled';
        host.remove();
      }
      return out;
    });
    const menu = ['marked', 'textarea', 'untyped', 'text', 'search', 'email', 'url', 'tel', 'password', 'number', 'editable'];
    for (const [name, verdict] of Object.entries(verdicts)) {
      assert.equal(verdict, menu.includes(name) ? 'menu' : 'cancelled', name);
    }
  });
});

test('the bridge invokes commands, rejects with their message and receives events', async () => {
  await withProgram({}, async ({ page }) => {
    const outcome = await page.evaluate(async () => {
      const bridge = window.__LUMIVORA__;
      let rejection;
      try { await bridge.invoke('x', {}); } catch (e) { rejection = e; }
      let deliver;
      const received = new Promise((resolve) => { deliver = resolve; });
      // listen resolves once the event stream is open, so the event cannot go out before it
      await bridge.listen('probe:e2e', (payload) => deliver(payload));
      await bridge.emit('probe:e2e', { n: 2 });
      return { rejection, payload: await received, frozen: Object.isFrozen(bridge) };
    });
    assert.equal(outcome.rejection, 'Command x not found');
    assert.deepEqual(outcome.payload, { n: 2 });
    assert.equal(outcome.frozen, true);
  });
});

test('a frame of the page gets no bridge', async () => {
  await withProgram({}, async ({ page }) => {
    const inFrame = await page.evaluate(async () => {
      const frame = document.createElement('iframe');
      frame.src = '/index.html';
      document.body.append(frame);
      await new Promise((r) => frame.addEventListener('load', r, { once: true }));
      try { return Boolean(frame.contentWindow.__LUMIVORA__); } catch { return 'blocked'; }
    });
    assert.notEqual(inFrame, true);
  });
});

test('the page loads its files without the token and without a console error', async () => {
  const program = await startProgram();
  let browser;
  try {
    let watch;
    const loaded = [];
    browser = await openPage(program, {}, (page) => {
      watch = watchPage(page);
      page.on('response', (response) => loaded.push({ url: new URL(response.url()), status: response.status() }));
    });
    const { page } = browser;
    await page.waitForFunction(() => document.querySelector('#app')?.childElementCount > 0);
    await page.waitForLoadState('networkidle');
    const icon = await page.evaluate(async () => {
      const href = document.querySelector('link[rel="icon"]')?.getAttribute('href');
      const answer = await fetch(href);
      return { href, status: answer.status, type: answer.headers.get('content-type') };
    });
    assert.deepEqual(watch.problems(), []);
    assert.equal(icon.status, 200, icon.href);
    assert.equal(icon.type, 'image/svg+xml');
    const files = loaded.filter(({ url }) => url.pathname.startsWith('/assets/'));
    assert.ok(files.length > 0, 'the page loaded its scripts and styles');
    for (const { url, status } of files) {
      assert.equal(status, 200, url.pathname);
      assert.equal(url.searchParams.has('t'), false, `${url.pathname} needs no token`);
    }
  } finally {
    await browser?.close();
    await program.stop();
  }
});
