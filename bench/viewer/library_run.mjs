// The library screen and the photo viewer of the real program in headless Chromium, over a
// catalog of 50,000 photos: time from page load to the first screen of decoded thumbnails,
// the frame rate while the mouse wheel scrolls the grid (and how far it got), and the time
// from a click on an 8192 x 4096 panorama to its first drawn frame and to its full quality in the
// viewer, with where that time goes (opening the viewer, fetching, decoding, uploading and drawing
// the picture). Not a test: it prints a table. open_run.mjs times the same in the WebKitGTK window.
//
//   node bench/viewer/library_run.mjs [--photos 50000] [--home DIR] [--runs 3]
//
// The catalog is made once in --home (kept between runs; default under /tmp): tiny 2:1 JPEG
// files in folders of 500, added as one library folder and scanned by the program itself.
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openPage, startProgram } from '../../tests/e2e/harness.mjs'
import { pattern } from '../../tests/e2e/library_fixture.mjs'
import { option } from './options.mjs'

const photos = Number(option('photos', 50000))
const runs = Number(option('runs', 3))
const home = option('home', join(tmpdir(), `lumivora-bench-library-${photos}`))
const VIEWPORT = { width: 1440, height: 900 }
const BIG = 'zz-big-8192.jpg'

function makeFolders() {
  const library = join(home, 'Library')
  if (existsSync(join(home, 'made'))) return library
  mkdirSync(library, { recursive: true })
  const seed = join(home, 'seed.jpg')
  pattern(seed, 256, 128)
  for (let i = 0; i < photos; i += 1) {
    const folder = join(library, `set-${String(Math.floor(i / 500)).padStart(3, '0')}`)
    if (i % 500 === 0) mkdirSync(folder, { recursive: true })
    copyFileSync(seed, join(folder, `photo-${String(i).padStart(6, '0')}.jpg`))
  }
  pattern(join(library, BIG), 8192, 4096)
  writeFileSync(join(home, 'made'), '')
  return library
}

const listTotal = (page) =>
  page.evaluate(async () => {
    const answer = await window.__LUMIVORA__.invoke('photo_list', { query: { limit: 1 } })
    return answer?.total ?? 0
  })

async function ensureScanned(program, page, library) {
  if ((await listTotal(page)) >= photos + 1) return
  const started = Date.now()
  await page.getByRole('button', { name: 'Add Folder…' }).click()
  while ((await listTotal(page)) < photos + 1) {
    if (Date.now() - started > 3600000) throw new Error('the scan did not finish within an hour')
    await page.waitForTimeout(2000)
  }
  console.log(`catalog of ${photos + 1} photos scanned in ${((Date.now() - started) / 1000).toFixed(0)} s (${library})`)
}

// Counts decoded thumbnails on every frame from navigation start.
const FIRST_THUMBS = () => {
  const want = 12
  const tick = () => {
    const decoded = [...document.querySelectorAll('.photo-card img')].filter((i) => i.complete && i.naturalWidth > 0).length
    if (decoded >= want) window.__firstThumbs = performance.now()
    else requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
}

async function firstThumbnails(program) {
  const browser = await openPage(program, { viewport: VIEWPORT })
  try {
    await browser.page.addInitScript(FIRST_THUMBS)
    await browser.page.reload()
    await browser.page.waitForFunction(() => window.__firstThumbs !== undefined, null, { timeout: 120000 })
    return await browser.page.evaluate(() => window.__firstThumbs)
  } finally {
    await browser.close()
  }
}

// Real wheel input over the grid, as a person scrolls: the frame gaps are read in the page
// while the wheel turns, and the distance the grid actually moved is reported with them.
async function scrollRate(page, seconds = 5) {
  const box = await page.locator('.grid-viewport').boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.evaluate(() => {
    window.__frames = []
    window.__recording = true
    const step = (now) => {
      window.__frames.push(now)
      if (window.__recording) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  })
  const end = Date.now() + seconds * 1000
  while (Date.now() < end) await page.mouse.wheel(0, 90)
  return page.evaluate(() => {
    window.__recording = false
    const frames = window.__frames
    const gaps = frames.slice(1).map((t, i) => t - frames[i])
    const sorted = [...gaps].sort((a, b) => a - b)
    return {
      fps: (frames.length - 1) / ((frames.at(-1) - frames[0]) / 1000),
      p95: sorted[Math.floor(sorted.length * 0.95)],
      long: gaps.filter((g) => g > 50).length,
      rows: document.querySelector('.grid-viewport').scrollTop,
    }
  })
}

async function clickToFirstFrame(page) {
  await page.goto(page.url().replace(/#.*$/, '#/library'))
  const search = page.getByPlaceholder('Search filenames…')
  await search.fill('')
  await search.fill(BIG)
  const card = page.locator('.photo-card', { hasText: BIG })
  await card.waitFor()
  await page.evaluate(() => {
    window.__clickAt = undefined
    window.__framedAt = undefined
    window.__phases = {}
    window.__firstAt = undefined
    window.__uploads = []
    // The first frame: the frame after the second picture upload since the click (a picture is
    // cut in two; a large one first uploads a reduced copy, the whole one after).
    const watchFirst = () => {
      if (window.__uploads.filter((t) => t >= window.__clickAt).length >= 2)
        requestAnimationFrame(() => { window.__firstAt = performance.now() })
      else requestAnimationFrame(watchFirst)
    }
    document.addEventListener('click', () => { window.__clickAt = performance.now(); requestAnimationFrame(watchFirst) }, { capture: true, once: true })
    // The picture's road: its fetch, its decode, and the longest stall of the page after it
    // (the texture upload and first draw run on the page's thread).
    if (!window.__wrapped) {
      window.__wrapped = true
      for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
        const real = proto.texImage2D
        proto.texImage2D = function (...args) {
          const out = real.apply(this, args)
          const source = args.at(-1)
          if (source && typeof source === 'object' && !ArrayBuffer.isView(source)) window.__uploads.push(performance.now())
          return out
        }
      }
      const realFetch = window.fetch
      window.fetch = function (url, ...rest) {
        const display = String(url).includes('/display/')
        if (display) window.__phases.fetchAt = performance.now()
        const answer = realFetch.call(this, url, ...rest)
        if (display) answer.then((r) => r.clone().blob()).then(() => { window.__phases.fetchedAt = performance.now() }, () => {})
        return answer
      }
      const realBitmap = window.createImageBitmap
      window.createImageBitmap = function (...args) {
        const at = performance.now()
        // the first call decodes the fetched file; later ones cut the decoded picture into pieces
        const first = args[0] instanceof Blob && !window.__phases.decoded && window.__phases.fetchAt !== undefined
        return realBitmap.apply(this, args).then((bitmap) => {
          if (first) window.__phases.decoded = { at, ms: performance.now() - at }
          return bitmap
        })
      }
    }
    const watch = () => {
      const status = document.querySelector('[data-stage-status]')?.dataset.stageStatus
      if (status === 'ready' || status === 'fallback') {
        window.__stageStatus = status
        requestAnimationFrame(() => { window.__framedAt = performance.now() })
      } else requestAnimationFrame(watch)
    }
    requestAnimationFrame(watch)
  })
  await card.click()
  const clicked = Date.now()
  for (;;) {
    if (await page.evaluate(() => window.__framedAt !== undefined)) break
    if (Date.now() - clicked > 300000) {
      const state = await page.evaluate(() => ({ hash: location.hash, status: document.querySelector('[data-stage-status]')?.dataset.stageStatus }))
      throw new Error(`no drawn frame 300 s after the click: ${JSON.stringify(state)}`)
    }
    await page.waitForTimeout(250)
  }
  const status = await page.evaluate(() => window.__stageStatus)
  if (status !== 'ready') {
    const shown = await page.evaluate(() => document.querySelector('[role="alert"], .stage-error')?.textContent ?? '')
    throw new Error(`the viewer fell back to its plain preview instead of drawing the panorama: ${shown}`)
  }
  return page.evaluate(() => {
    const click = window.__clickAt
    const p = window.__phases
    const decodedEnd = p.decoded ? p.decoded.at + p.decoded.ms : null
    return {
      first: window.__firstAt - click,
      total: window.__framedAt - click,
      open: p.fetchAt - click,
      fetch: p.fetchedAt - p.fetchAt,
      waitDecode: p.decoded ? p.decoded.at - p.fetchedAt : NaN,
      decode: p.decoded?.ms ?? NaN,
      upload: decodedEnd === null ? NaN : window.__framedAt - decodedEnd,
    }
  })
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const library = makeFolders()
const answers = join(home, 'dialogs.txt')
writeFileSync(answers, `${library}\n`)
const program = await startProgram({ home, env: { LUMIVORA_TEST_DIALOG_ANSWERS: answers } })
try {
  const setup = await openPage(program, { viewport: VIEWPORT })
  try {
    await ensureScanned(program, setup.page, library)
  } finally {
    await setup.close()
  }
  const thumbs = []
  const scrolls = []
  const clicks = []
  for (let run = 0; run < runs; run += 1) {
    thumbs.push(await firstThumbnails(program))
    const browser = await openPage(program, { viewport: VIEWPORT })
    try {
      await browser.page.locator('.photo-card').first().waitFor({ timeout: 120000 })
      scrolls.push(await scrollRate(browser.page))
      clicks.push(await clickToFirstFrame(browser.page))
    } finally {
      await browser.close()
    }
  }
  const fps = scrolls.map((s) => s.fps)
  console.log(`\nLibrary of ${photos + 1} photos, headless Chromium (SwiftShader), ${VIEWPORT.width} x ${VIEWPORT.height}, ${runs} runs (median; all)`)
  console.log(`first 12 thumbnails decoded after page load: ${median(thumbs).toFixed(0)} ms (${thumbs.map((t) => t.toFixed(0)).join(', ')})`)
  console.log(`grid scroll by wheel: ${median(fps).toFixed(1)} frames/s (${fps.map((f) => f.toFixed(1)).join(', ')}); p95 frame ${median(scrolls.map((s) => s.p95)).toFixed(1)} ms; frames over 50 ms: ${scrolls.map((s) => s.long).join(', ')}; scrolled to ${scrolls.map((s) => Math.round(s.rows)).join(', ')} px`)
  const part = (key) => `${median(clicks.map((c) => c[key])).toFixed(0)} ms`
  // A large panorama is first drawn from a reduced copy of itself, then at full quality.
  console.log(`click to first drawn frame of the 8192 x 4096 panorama: ${part('first')} (${clicks.map((c) => c.first.toFixed(0)).join(', ')})`)
  console.log(`click to full quality: ${part('total')} (${clicks.map((c) => c.total.toFixed(0)).join(', ')})`)
  console.log(`  of which: click to fetch ${part('open')}, fetch ${part('fetch')}, fetched to decode ${part('waitDecode')}, decode ${part('decode')}, decoded to drawn (pieces, upload, first draw) ${part('upload')}`)
} finally {
  await program.stop()
}
