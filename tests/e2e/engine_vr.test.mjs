// Split-screen stereo viewing in headless Chromium, which has no headset: entering falls back to
// the stereo picture with its exit button, the gaze clicks a hotspot it rests on, and leaving
// puts the page back as it was.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { engineShot, openEngineTestPage } from '../../frontend/engine-test/harness.mjs'

let opened
let page

before(async () => {
  opened = await openEngineTestPage()
  page = opened.page
})

after(() => opened?.close())

test('stereo viewing without a headset: two eyes, a gaze click, and the page restored on exit', async () => {
  const entered = await page.evaluate(async () => {
    window.viewer?.destroy()
    const viewer = (window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true }))
    await viewer.load({ image: { type: 'sphere', url: '/img/grid.png?w=2048&h=1024' }, transition: 'NONE', view: { yaw: 0, pitch: 0, roll: 0, fov: 90 } })
    viewer.drawNow()
    window.events = []
    for (const name of ['vrenter', 'vrexit', 'vrdenied']) viewer.on(name, () => window.events.push(name))
    window.gazeClicks = 0
    // a square straight ahead that counts its clicks, and a label without click listeners
    viewer.addHotspot({ id: 'target', kind: 'polygon', points: [{ yaw: -8, pitch: -8 }, { yaw: 8, pitch: -8 }, { yaw: 8, pitch: 8 }, { yaw: -8, pitch: 8 }], onClick: () => window.gazeClicks++ })
    viewer.addHotspot({ id: 'label', kind: 'html', html: 'a label', yaw: 40 })
    viewer.controls.settings.enabled = true
    window.rootStyle = viewer.root.style.cssText
    const headset = await viewer.vr.headsetAvailable()
    await viewer.vr.prepare()
    const first = await viewer.vr.enter()
    const second = await viewer.vr.enter()
    return {
      headset, first, second, mode: viewer.vr.mode, presenting: viewer.vr.presenting, events: [...window.events],
      htmlShown: getComputedStyle(viewer.hotspots.container).display !== 'none' && getComputedStyle(viewer.hotspots.container).visibility !== 'hidden',
    }
  })
  assert.deepEqual(entered, { headset: false, first: true, second: true, mode: 'stereo', presenting: true, events: ['vrenter'], htmlShown: false })
  await page.getByRole('button', { name: 'Exit VR' }).waitFor()

  // The gaze rests on the square ahead: it is clicked once, after the ring has filled.
  await page.waitForFunction(() => window.gazeClicks >= 1, null, { timeout: 60000 })
  const halves = await page.evaluate(() => {
    const viewer = window.viewer
    const { width, height } = viewer.size
    return { left: window.pixel(viewer, width * 0.25, height * 0.25), right: window.pixel(viewer, width * 0.75, height * 0.25) }
  })
  // Both eyes see the same grid cell up and to the left of the square.
  assert.deepEqual(halves.left.slice(0, 3), halves.right.slice(0, 3))
  await engineShot(page, 'vr-stereo')
  const clicksAfterDwell = await page.evaluate(() => new Promise((resolve) => {
    // more frames with the gaze still on the square: no second click
    let frames = 0
    const stop = window.viewer.onFrame(() => {
      if (++frames >= 20) {
        stop()
        resolve(window.gazeClicks)
      }
    })
  }))
  assert.equal(clicksAfterDwell, 1)

  await page.evaluate(() => window.viewer.applyView({ roll: 12 }))
  await page.getByRole('button', { name: 'Exit VR' }).click()
  const left = await page.evaluate(() => {
    const viewer = window.viewer
    return {
      presenting: viewer.vr.presenting, mode: viewer.vr.mode, events: window.events, roll: viewer.state.roll,
      controls: viewer.controls.settings.enabled, style: viewer.root.style.cssText === window.rootStyle,
      button: !!viewer.root.querySelector('button'),
      htmlShown: getComputedStyle(viewer.hotspots.container).display !== 'none' && getComputedStyle(viewer.hotspots.container).visibility !== 'hidden',
    }
  })
  assert.deepEqual(left, { presenting: false, mode: null, events: ['vrenter', 'vrexit'], roll: 0, controls: true, style: true, button: false, htmlShown: true })
})
