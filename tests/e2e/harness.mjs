// Starts the real `lumivora --headless` with its own XDG folders and drives
// its page in Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { DISABLED_FEATURES } from './chromium_features.mjs';

const require = createRequire(import.meta.url);
const sourceDir = process.env.LUMIVORA_SOURCE_DIR ?? new URL('../..', import.meta.url).pathname;
const { chromium } = require(join(sourceDir, 'frontend/node_modules/playwright-core'));

export const programPath = process.env.LUMIVORA_PROGRAM ?? join(sourceDir, 'build/src/app/lumivora');

// No test reaches the real update service: unless a test brings its own release server, update
// checks go to a closed port on this machine and fail at once.
export const NO_UPDATE_SERVICE = 'https://127.0.0.1:9';

const chromiumPath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));

// Starts the program; resolves once it printed its page address. A `home` given by the caller
// (to start the program again over the same folders) is kept when the program stops.
export async function startProgram({ args = [], env = {}, home: givenHome } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'lumivora-e2e-'));
  for (const d of ['data', 'cache', 'config', 'run']) mkdirSync(join(home, d), { recursive: true });
  const child = spawn(programPath, ['--headless', ...args], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      LUMIVORA_TEST_OPENER_LOG: join(home, 'opener.log'),
      LUMIVORA_TEST_UPDATE_ORIGIN: NO_UPDATE_SERVICE,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const lines = createInterface({ input: child.stdout });
  const [url] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => { throw new Error(`lumivora ended (${code}) before its address: ${stderr}`); }),
  ]);
  const parsed = new URL(url);
  return {
    url,
    home,
    token: parsed.searchParams.get('t'),
    port: Number(parsed.port),
    origin: parsed.origin,
    process: child,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      if (!givenHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', DISABLED_FEATURES];

// Inside a test file one Chromium serves every page, each in a fresh context (its own storage,
// cookies and viewport): starting the browser costs several times the CPU of a context, and
// some files open a dozen pages. It closes after the file's tests. Elsewhere (the benchmarks,
// which time a cold start) every page gets its own browser.
const underTestRunner = Boolean(process.env.NODE_TEST_CONTEXT);
const sharedBrowsers = new Map();
if (underTestRunner) {
  const { after } = await import('node:test');
  after(async () => {
    for (const browser of sharedBrowsers.values()) await (await browser).close();
  });
}

function sharedBrowser(args) {
  const key = JSON.stringify(args);
  if (!sharedBrowsers.has(key)) {
    sharedBrowsers.set(key, chromium.launch({ executablePath: chromiumPath, headless: true, args: [...CHROMIUM_ARGS, ...args] }));
  }
  return sharedBrowsers.get(key);
}

async function newContext(args, contextOptions) {
  if (underTestRunner) {
    const context = await (await sharedBrowser(args)).newContext(contextOptions);
    return { context, page: await context.newPage(), dispose: () => context.close() };
  }
  const profile = mkdtempSync(join(tmpdir(), 'lumivora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
    ...contextOptions,
  });
  const page = context.pages()[0] ?? await context.newPage();
  return {
    context,
    page,
    async dispose() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens Chromium on the program's page; answers { context, page, close }.
// `contextOptions` go to the browser context (viewport, timezoneId, ...); its `args` are added
// to Chromium's own. `beforeLoad(page)` runs before the page is loaded (to watch its load).
export async function openPage(program, { args = [], ...contextOptions } = {}, beforeLoad = () => {}) {
  const { context, page, dispose } = await newContext(args, contextOptions);
  beforeLoad(page);
  await page.goto(program.url);
  // The router starts listening to hash changes only once its first navigation has finished (it then titles
  // the window): a test that changes the hash before that would be taken back to the first screen.
  await page.waitForFunction(() => Boolean(window.__LUMIVORA__) && document.title.endsWith(' — Lumivora'));
  return { context, page, close: dispose };
}

// Starts the program and opens its page; `run` gets { program, page }.
export async function withProgram(options, run) {
  const program = await startProgram(options);
  let browser;
  try {
    browser = await openPage(program, options.contextOptions);
    return await run({ program, page: browser.page, context: browser.context });
  } finally {
    await browser?.close();
    await program.stop();
  }
}

// Console errors and page errors of a page. Chromium logs each command the native side rejects
// (status 400) as a failed resource load: that is an answer of the program, not a fault of the page.
export function watchConsole(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const rejectedCommand = /^Failed to load resource: the server responded with a status of 400/.test(message.text())
      && message.location().url.includes('/ipc/');
    if (!rejectedCommand) problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(error.message));
  return problems;
}
