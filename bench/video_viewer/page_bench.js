// Runs inside the program's page (headless Chromium or the WebKitGTK window). Measures, in one run:
// a plain <video> playing one lens track, the stitched playback of the two-lens recording decoded
// in the page, and the stitched export. Answers {plain, stitched, export} in frames per second.
// The dialog answers must hold the recording's path, then the export's path.
async function lumivoraVideoBench({ path, seconds, frames }) {
  const bridge = window.__LUMIVORA__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test, timeoutMs) => {
    const end = performance.now() + timeoutMs;
    while (!test()) {
      if (performance.now() > end) throw new Error('bench: timed out');
      await sleep(50);
    }
  };

  // Counted from outside the player: lens frames uploaded to the graphics processor.
  let uploads = 0;
  for (const Context of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!Context) continue;
    for (const name of ['texImage2D', 'texSubImage2D']) {
      const upload = Context.prototype[name];
      Context.prototype[name] = function (...args) {
        if (typeof VideoFrame !== 'undefined' && args.some((a) => a instanceof VideoFrame)) uploads += 1;
        return upload.apply(this, args);
      };
    }
  }

  // 1. A plain <video> of the first lens track (a web view that cannot play it says why).
  const session = await bridge.invoke('video_open', { path });
  let plain = null;
  let plainError = null;
  try {
    plain = await plainPlayback(bridge, session, seconds, until);
  } catch (error) {
    plainError = String(error);
  }
  await bridge.invoke('video_close', { id: session.id });

  // 2. Stitched playback, decoded in the page.
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Open 360° Video…')).click();
  await until(() => document.querySelector('[data-video-state]')?.dataset.videoState === 'ready', 120000);
  const decoded = document.querySelector('[data-video-pictures]')?.dataset.videoPictures;
  await sleep(1000);
  // A recording with sound waits for a user's click where the web view asks for one.
  const centrePlay = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play' && b.getBoundingClientRect().top > 100);
  if (centrePlay) {
    const r = centrePlay.getBoundingClientRect();
    bridge.emit('bench:video', { click: { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } });
    await until(() => !document.querySelector('[aria-label="Play"]') || document.querySelector('[aria-label="Pause"]'), 30000).catch(() => undefined);
    await sleep(1000);
  }
  const stitchStart = performance.now();
  const stitchFrom = uploads;
  await sleep(seconds * 1000);
  const stitched = (uploads - stitchFrom) / 2 / ((performance.now() - stitchStart) / 1000);

  // 3. The stitched export at the first size offered.
  document.querySelector('[aria-label="Pause"]')?.click();
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Export 360° video')).click();
  await until(() => document.querySelector('.video-panel .choice') || /can’t encode/.test(document.querySelector('.video-panel')?.textContent ?? ''), 60000);
  if (!document.querySelector('.video-panel .choice')) return { plain, plainError, stitched, decoded, export: null, status: 'no export size offered' };
  const size = document.querySelector('.video-panel .choice[aria-pressed="true"]')?.textContent.trim();
  const exportStart = performance.now();
  [...document.querySelectorAll('.video-panel button')].find((b) => b.textContent.trim() === 'Export…').click();
  await until(() => /Saved |could|can’t|stopped/.test(document.querySelector('.video-panel .status')?.textContent ?? ''), 1800000);
  const status = document.querySelector('.video-panel .status').textContent.trim();
  const exportFps = frames / ((performance.now() - exportStart) / 1000);
  return { plain, plainError, stitched, decoded, export: status.startsWith('Saved') ? exportFps : null, size, status };
}

async function plainPlayback(bridge, session, seconds, until) {
  const lens = new URL(session.streams[0].url);
  const video = document.createElement('video');
  video.muted = true;
  video.crossOrigin = 'anonymous';
  video.src = bridge.schemeUrl('lumivora-video', lens.pathname);
  document.body.append(video);
  let presented = 0;
  const count = () => {
    presented += 1;
    video.requestVideoFrameCallback(count);
  };
  video.requestVideoFrameCallback(count);
  try {
    await video.play();
    const start = performance.now();
    const from = presented;
    await until(() => performance.now() - start > seconds * 1000 || video.ended, seconds * 1000 + 5000);
    return (presented - from) / ((performance.now() - start) / 1000);
  } finally {
    video.pause();
    video.remove();
  }
}
