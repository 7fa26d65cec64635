// What the library and viewer tests watch on a page: console errors, page errors and
// every failed or refused request except commands the program answered with a
// message (status 400 on /ipc/), plus screenshots for a person to look at.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SHOTS = process.env.LUMIVORA_E2E_SHOTS ?? join(tmpdir(), 'lumivora-library-shots');

const isCommand = (url) => new URL(url).pathname.startsWith('/ipc/');

export function watchPage(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const answered = /status of 400/.test(message.text()) && isCommand(message.location().url ?? 'http://x/');
    if (!answered) problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => {
    // A picture the grid dropped while scrolling is aborted on purpose.
    if (request.failure()?.errorText === 'net::ERR_ABORTED') return;
    problems.push(`request: ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !(response.status() === 400 && isCommand(response.url())))
      problems.push(`response: ${response.status()} ${response.url()}`);
  });
  return { problems: () => problems.map((p) => p.replace(/t=[0-9a-f]+/g, 't=…')) };
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), animations: 'disabled' });
}

export const cardNames = (page) =>
  page.$$eval('.photo-card .name', (names) => names.map((e) => e.textContent.trim()));
