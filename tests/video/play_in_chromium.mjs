// Opens a video file in headless Chromium, seeks into it and prints what the page saw.
// Usage: node play_in_chromium.mjs <playwright-core dir> <video file> <profile dir>
const [, , playwrightDir, video, profile] = process.argv;
const { chromium } = await import(`${playwrightDir}/index.mjs`);
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/lib/chromium/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--allow-file-access-from-files'],
});
try {
  const page = await context.newPage();
  // A file: page, so that the file: video may load.
  await page.goto('file://' + video.slice(0, video.lastIndexOf('/') + 1));
  const result = await page.evaluate(async (src) => {
    const v = document.createElement('video');
    v.muted = true;
    document.body.append(v);
    return await new Promise((resolve) => {
      v.addEventListener('error', () => resolve('error ' + v.error.code));
      v.addEventListener('loadeddata', () => { v.currentTime = 0.5; });
      v.addEventListener('seeked', () => resolve('seeked ' + v.videoWidth + 'x' + v.videoHeight));
      setTimeout(() => resolve('timed out at readyState ' + v.readyState), 20000);
      v.src = src;
    });
  }, 'file://' + video);
  console.log(result);
} finally {
  await context.close();
}
