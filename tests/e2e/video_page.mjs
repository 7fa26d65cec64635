// Steps of the video viewer tests in the page.
import { appendFileSync } from 'node:fs';
import { decodePng } from './page_watch.mjs';

export const videoState = (page, wanted = 'ready') =>
  page.waitForFunction((w) => document.querySelector('[data-video-state]')?.dataset.videoState === w, wanted, { timeout: 60000 });

// Dialog answers are taken in order, one line per dialog: each open adds its line.
export async function openVideoFile(page, answers, path) {
  appendFileSync(answers, `${path}\n`);
  await page.getByRole('button', { name: 'Open 360° Video…' }).click();
  await page.waitForFunction(() => location.hash.startsWith('#/video/'));
}

export const stagePicture = async (page) => decodePng(await page.locator('.video-stage').screenshot({ animations: 'disabled' }));

/** The shown time of the scrubber (seconds). */
export const shownTime = (page) =>
  page.evaluate(() => Number(document.querySelector('[aria-label="Video position"]')?.getAttribute('aria-valuenow')));
