// Walks between scenes in headless Chromium: the old scene wrapped around the ground plane
// slides under the moving camera while its sky stays put, the new scene fades in, and walks
// that wait for depth maps or are cut short end the way the viewer promises.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { engineShot, openEngineTestPage } from '../../frontend/engine-test/harness.mjs'

const GRID = { type: 'sphere', url: '/img/grid.png?w=2048&h=1024' }
const BLUE = { type: 'sphere', url: '/img/solid.png?c=0000ff' }
const RED = { type: 'sphere', url: '/img/solid.png?c=ff0000' }

let opened
let page

before(async () => {
  opened = await openEngineTestPage({ compositing: 'software' })
  page = opened.page
})

after(() => opened?.close())

/** A fresh viewer on the grid, looking straight ahead with a 90-degree vertical field. */
function showGrid() {
  return page.evaluate(async (image) => {
    window.viewer?.destroy()
    window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true })
    await window.viewer.load({ image, transition: 'NONE', view: { yaw: 0, pitch: 0, fov: 90, fovType: 'VFOV' } })
    window.viewer.drawNow()
  }, GRID)
}

// Grid cells: red tells the 30-degree yaw column, green the 30-degree pitch row (0 straight up).
const row = ([, g]) => Math.round((g - 40) / 40)
const column = ([r]) => Math.round((r - 20) / 20)
const isBlue = ([r, , b]) => b > 230 && r < 25

describe('walks', () => {
  test('a ground walk slides the floor under the camera, keeps the sky, then lands in the new scene', async () => {
    await showGrid()
    const result = await page.evaluate(async (next) => {
      const viewer = window.viewer
      const at = (fx, fy) => window.pixel(viewer, fx * viewer.size.width, fy * viewer.size.height)
      const before = { floor: at(0.6, 0.9), sky: at(0.6, 0.1) }
      const ended = new Promise((resolve) => viewer.once('transitionend', resolve))
      let pending
      await new Promise((resolve) => {
        viewer.once('sceneready', resolve)
        viewer.load(next)
        // captured, waiting for the new picture
        viewer.drawNow()
        pending = { walking: viewer.walking, floor: at(0.6, 0.9), sky: at(0.6, 0.1) }
      })
      // Frames drawn here as fast as the page can, not at the pace of a loaded compositor.
      const frames = []
      while (viewer.walking) {
        viewer.drawNow()
        frames.push({ walking: viewer.walking, tz: viewer.state.tz, tx: viewer.state.tx, floor: at(0.6, 0.9), sky: at(0.6, 0.1) })
        await new Promise((r) => setTimeout(r, 0))
      }
      await ended
      viewer.drawNow()
      return { before, pending, frames, after: { floor: at(0.6, 0.9), walking: viewer.walking, position: [viewer.state.tx, viewer.state.ty, viewer.state.tz] } }
    }, {
      image: BLUE,
      transition: 'BLEND(6, linear)',
      walk: { kind: 'ground', yaw: 0, distance: 150, duration: 6, easing: 'linear', crossfade: { start: 0.95, end: 1, easing: 'linear' } },
    })
    const { before, frames } = result
    // Below the camera the floor is 30-60 degrees down, the sky 30-60 degrees up, both in column 6.
    assert.deepEqual([row(before.floor), column(before.floor), row(before.sky), column(before.sky)], [4, 6, 1, 6])
    const moving = frames.filter((f) => f.walking && f.tz > -150 + 1e-6 && f.tz < -10)
    assert.ok(moving.length >= 2, `too few frames while moving: ${JSON.stringify(frames.map((f) => f.tz))}`)
    // The captured scene shows what was on screen, and so does the first frame of the move.
    assert.equal(result.pending.walking, true)
    for (const f of [result.pending, frames[0]]) assert.deepEqual([row(f.floor), column(f.floor), row(f.sky), column(f.sky)], [4, 6, 1, 6], JSON.stringify(f))
    // The floor seen at this pixel comes from further back the further the camera went; the sky does not move.
    const late = moving.filter((f) => f.tz > -50)
    assert.ok(late.length >= 1, JSON.stringify(moving.map((f) => f.tz)))
    for (const f of late) assert.equal(row(f.floor), 3, JSON.stringify(f))
    for (const f of moving) assert.deepEqual([row(f.sky), column(f.sky)], [1, 6], JSON.stringify(f))
    // The camera only ever moves forward along the walk.
    const walking = frames.filter((f) => f.walking)
    const zs = walking.map((f) => f.tz)
    assert.ok(zs.every((z, i) => z <= 0 && (i === 0 || z >= zs[i - 1] - 1e-9)), JSON.stringify(zs))
    assert.ok(walking.every((f) => Math.abs(f.tx) < 1e-9))
    assert.ok(isBlue(result.after.floor), JSON.stringify(result.after))
    assert.equal(result.after.walking, false)
    assert.deepEqual(result.after.position, [0, 0, 0])
    await engineShot(page, 'walk-landed')
  })

  test('a depth walk waits for its depth map; a failing map walks on the plain sphere', async () => {
    for (const [depthUrl, expectMap] of [['/img/solid.png?c=000000&delay=600', true], ['/img/missing.png?delay=300', false]]) {
      await showGrid()
      const result = await page.evaluate(async ({ image, depthUrl }) => {
        const viewer = window.viewer
        const warnings = []
        const warn = console.warn
        console.warn = (...args) => (warnings.push(args.map(String).join(' ')), warn(...args))
        const ready = new Promise((resolve) => viewer.once('sceneready', () => resolve({ hasDepthMap: viewer.hasDepthMap, walking: viewer.walking })))
        const ended = new Promise((resolve) => viewer.once('transitionend', resolve))
        const started = performance.now()
        const load = viewer.load({ image, depthMap: { url: depthUrl }, walk: { kind: 'depth', origin: { x: 0, y: 0, z: 100 }, duration: 0.4 }, transition: 'BLEND(0.4)' })
        const atReady = await ready
        const waited = performance.now() - started
        await load
        await ended
        console.warn = warn
        return { atReady, waited, walking: viewer.walking, warnings }
      }, { image: BLUE, depthUrl })
      assert.deepEqual(result.atReady, { hasDepthMap: expectMap, walking: true })
      assert.ok(result.waited >= 280, `the walk started ${result.waited} ms after the load`)
      assert.equal(result.walking, false)
      assert.equal(result.warnings.some((w) => w.startsWith('[lumivora-engine] depth map failed')), !expectMap, JSON.stringify(result.warnings))
    }
  })

  test('loading another scene during a walk ends it at once and blends instead', async () => {
    await showGrid()
    const result = await page.evaluate(async ({ blue, red }) => {
      const viewer = window.viewer
      const events = []
      viewer.on('transitionend', (scene) => events.push(scene.image.url))
      await new Promise((resolve) => {
        viewer.once('sceneready', resolve)
        viewer.load({ image: blue, walk: { kind: 'sphere', yaw: 0, distance: 200, duration: 30 }, transition: 'BLEND(30)' })
      })
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const midway = { walking: viewer.walking, tz: viewer.state.tz }
      const done = viewer.load({ image: red, walk: { kind: 'sphere', yaw: 0, distance: 200, duration: 30 }, transition: 'BLEND(0.3, linear)' })
      const cut = { walking: viewer.walking, transitioning: viewer.transitioning, position: [viewer.state.tx, viewer.state.ty, viewer.state.tz] }
      await done
      await new Promise((resolve) => (viewer.transitioning ? viewer.once('transitionend', resolve) : resolve()))
      viewer.drawNow()
      return { midway, cut, events, centre: window.pixel(viewer, viewer.size.width / 2, viewer.size.height / 2) }
    }, { blue: BLUE, red: RED })
    assert.equal(result.midway.walking, true)
    assert.ok(result.midway.tz < -150, JSON.stringify(result.midway))
    assert.deepEqual(result.cut, { walking: false, transitioning: true, position: [0, 0, 0] })
    assert.deepEqual(result.events, [BLUE.url, RED.url])
    const [r, , b] = result.centre
    assert.ok(r > 230 && b < 25, JSON.stringify(result.centre))
  })
})
