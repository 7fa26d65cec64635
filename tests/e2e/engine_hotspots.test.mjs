// Hotspots of the panorama engine in headless Chromium: polygons and pictures drawn in WebGL and
// read back, HTML boxes placed where the camera projects them, and the pointer routing between
// hotspots and the view.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { buildTestPage, engineShot, launchChromium, startServer } from '../../frontend/engine-test/harness.mjs'

const BACKGROUND = [32, 32, 32]

let built
let server
let browser
let page

before(async () => {
  built = buildTestPage()
  server = await startServer(built.outDir)
  browser = await launchChromium({ width: 960, height: 540 })
  page = browser.page
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(`${server.origin}/index.html`)
  await page.waitForFunction(() => document.title === 'engine test page ready')
})

after(async () => {
  await browser?.close()
  await server?.close()
  built?.dispose()
})

beforeEach(async () => {
  await page.evaluate(async () => {
    window.viewer?.destroy()
    window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true, controls: { keyboard: false } })
    window.events = []
    window.viewer.on('click', () => window.events.push('viewer:click'))
    await window.viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=202020' }, transition: 'NONE' })
    window.viewer.view.set({ yaw: 0, pitch: 0, fov: 90, fovType: 'VFOV' })
    window.viewer.drawNow()
  })
})

const shot = (name) => engineShot(page, 'hotspots-' + name)

const near = (rgb, expected, tolerance = 8) => expected.every((v, i) => Math.abs(rgb[i] - v) <= tolerance)

/** Adds hotspots in the page, recording their events in `events` as "<id>:<event>". */
function addHotspots(definitions) {
  return page.evaluate((definitions) => {
    for (const definition of definitions) {
      const hotspot = window.viewer.addHotspot(definition)
      for (const name of ['over', 'out', 'down', 'up', 'click']) hotspot.on(name, () => window.events.push(`${definition.id}:${name}`))
    }
    window.viewer.drawNow()
  }, definitions)
}

const pixelAt = (x, y) => page.evaluate(({ x, y }) => window.pixel(window.viewer, x, y), { x, y })
const events = () => page.evaluate(() => window.events.filter((e) => !/:(over|out)$/.test(e)))
const clearEvents = () => page.evaluate(() => (window.events = []))
const viewYaw = () => page.evaluate(() => window.viewer.state.yaw)

const SQUARE = [{ yaw: -10, pitch: -10 }, { yaw: 10, pitch: -10 }, { yaw: 10, pitch: 10 }, { yaw: -10, pitch: 10 }]

describe('polygons', () => {
  test('a filled polygon is drawn on the picture with its border, and a click on it is its own', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 1, borderColor: 0x00ff00, borderWidth: 6 }])
    assert.ok(near(await pixelAt(480, 270), [255, 0, 0]), 'the inside is filled')
    assert.ok(near(await pixelAt(480, 60), BACKGROUND), 'outside is the picture')
    const edge = await page.evaluate(() => window.viewer.sphereToScreen(10, 0))
    assert.ok(near(await pixelAt(Math.round(edge.x), Math.round(edge.y)), [0, 255, 0], 40), 'the border runs along the edge')
    await shot('polygon')

    await page.mouse.click(480, 270)
    await page.waitForFunction(() => window.events.includes('square:click'))
    assert.deepEqual(await events(), ['square:down', 'square:up', 'square:click'])
    assert.equal(await viewYaw(), 0, 'a press on a capturing hotspot does not drag the view')
  })

  test('a press that moves 7 pixels gives down and up but no click', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 1 }])
    await page.mouse.move(480, 270)
    await page.mouse.down()
    await page.mouse.move(487, 270)
    await page.mouse.up()
    await page.waitForFunction(() => window.events.includes('square:up'))
    assert.deepEqual(await events(), ['square:down', 'square:up'])
  })

  test('a disabled polygon is drawn but never hit: the click and the drag go to the view', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 1, enabled: false }])
    assert.ok(near(await pixelAt(480, 270), [255, 0, 0]))
    await page.mouse.click(480, 270)
    await page.waitForFunction(() => window.events.includes('viewer:click'))
    assert.deepEqual(await events(), ['viewer:click'])
    await page.mouse.move(480, 270)
    await page.mouse.down()
    await page.mouse.move(560, 270, { steps: 5 })
    await page.mouse.up()
    assert.ok((await viewYaw()) < -5, 'the drag turned the view')
  })

  test('the hovered polygon shows its hover colour and sets the cursor', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 1, fillColorHover: '#0000ff', cursor: 'crosshair' }])
    await page.mouse.move(470, 260)
    await page.mouse.move(480, 270)
    await page.waitForFunction(() => window.events.includes('square:over'))
    await page.evaluate(() => window.viewer.drawNow())
    assert.ok(near(await pixelAt(480, 270), [0, 0, 255]))
    assert.equal(await page.evaluate(() => window.viewer.root.style.cursor), 'crosshair')
    await page.mouse.move(480, 40)
    await page.waitForFunction(() => window.events.includes('square:out'))
  })
})

describe('edge smoothing', () => {
  const TRIANGLE = [{ yaw: -20, pitch: -15 }, { yaw: 20, pitch: -5 }, { yaw: 0, pitch: 20 }]

  /** Pixels of the stage's middle row whose red lies strictly between the picture's and the fill's. */
  const partlyCovered = () =>
    page.evaluate(() => {
      const viewer = window.viewer
      const gl = viewer.renderer.gl
      const row = new Uint8Array(gl.drawingBufferWidth * 4)
      gl.bindFramebuffer(gl.FRAMEBUFFER, null)
      gl.readPixels(0, gl.drawingBufferHeight >> 1, gl.drawingBufferWidth, 1, gl.RGBA, gl.UNSIGNED_BYTE, row)
      let mixed = 0
      for (let i = 0; i < row.length; i += 4) if (row[i] > 48 && row[i] < 240) mixed++
      return { mixed, multisampledCanvas: gl.getContextAttributes().antialias }
    })

  test('the canvas is single-sampled, and a polygon drawn over the picture has smooth edges', async () => {
    await addHotspots([{ id: 'tri', points: TRIANGLE, fillColor: '#ff0000', fillAlpha: 1, borderWidth: 0 }])
    const smoothed = await partlyCovered()
    assert.equal(smoothed.multisampledCanvas, false)
    assert.ok(smoothed.mixed >= 2, `the row crosses two slanted edges with ${smoothed.mixed} part-covered pixels`)
    await page.evaluate(async (points) => {
      window.viewer.destroy()
      window.viewer = window.engine.createViewer(window.stage, { antialias: false, preserveDrawingBuffer: true })
      await window.viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=202020' }, transition: 'NONE' })
      window.viewer.view.set({ yaw: 0, pitch: 0, fov: 90, fovType: 'VFOV' })
      window.viewer.addHotspot({ id: 'tri', points, fillColor: '#ff0000', fillAlpha: 1, borderWidth: 0 })
      window.viewer.drawNow()
    }, TRIANGLE)
    assert.equal((await partlyCovered()).mixed, 0, 'without antialiasing the edges stay hard')
  })

  test('a half-transparent fill blends over the picture as if drawn onto it', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 0.5, borderWidth: 0 }])
    // premultiplied: half the red over half the picture's grey
    assert.ok(near(await pixelAt(480, 270), [144, 16, 16], 3), `the inside is ${await pixelAt(480, 270)}`)
  })
})

describe('pictures', () => {
  // grid cells are 30 x 30 pixels on a 360 x 180 picture; the cell at x 30..60, y 0..30 is (40, 40, 90)
  const GRID = '/img/grid.png?w=360&h=180'
  const CELL = [40, 40, 90]

  test('a screen-aligned picture shows its crop as a box of the given size centred on its anchor', async () => {
    await page.evaluate(async (url) => {
      const hotspot = window.viewer.addHotspot({ id: 'pic', url, yaw: 20, pitch: 0, width: 60, height: 60, crop: '30|0|30|30' })
      await new Promise((resolve) => hotspot.on('load', resolve))
      window.viewer.drawNow()
    }, GRID)
    const at = await page.evaluate(() => window.viewer.sphereToScreen(20, 0))
    for (const [dx, dy] of [[0, 0], [-25, -25], [25, 25]]) assert.ok(near(await pixelAt(at.x + dx, at.y + dy), CELL), `at ${dx}, ${dy}`)
    for (const [dx, dy] of [[-36, 0], [36, 0], [0, 36]]) assert.ok(near(await pixelAt(at.x + dx, at.y + dy), BACKGROUND), `outside at ${dx}, ${dy}`)
    await shot('picture')
  })

  test('a distorted picture covers the quadrilateral of its projected corners, and a failed load reports an error', async () => {
    const result = await page.evaluate(async (url) => {
      const viewer = window.viewer
      const hotspot = viewer.addHotspot({ id: 'pic', url, yaw: -30, pitch: 10, width: 120, height: 80, distorted: true, ry: 35, crop: '30|0|30|30' })
      await new Promise((resolve) => hotspot.on('load', resolve))
      viewer.drawNow()
      const screen = (x, y) => viewer.spaceToScreen(...hotspot.pointAt(x, y))
      const broken = viewer.addHotspot({ id: 'broken', url: '/img/none.png' })
      const error = await new Promise((resolve) => broken.on('error', (e) => resolve(String(e.error?.message ?? e.error))))
      return { centre: screen(60, 40), left: screen(-10, 40), right: screen(130, 40), error }
    }, GRID)
    assert.ok(near(await pixelAt(result.centre.x, result.centre.y), CELL))
    assert.ok(near(await pixelAt(result.left.x, result.left.y), BACKGROUND))
    assert.ok(near(await pixelAt(result.right.x, result.right.y), BACKGROUND))
    assert.match(result.error, /404/)
  })

  test('a snapshot leaves hotspots out unless asked for them', async () => {
    await addHotspots([{ id: 'square', points: SQUARE, fillColor: '#ff0000', fillAlpha: 1 }])
    const centres = await page.evaluate(() =>
      [false, true].map((hotspots) => {
        const canvas = window.viewer.screenshot({ width: 200, height: 100, hotspots })
        return Array.from(canvas.getContext('2d').getImageData(100, 50, 1, 1).data.slice(0, 3))
      }),
    )
    assert.ok(near(centres[0], BACKGROUND))
    assert.ok(near(centres[1], [255, 0, 0]))
  })
})

describe('HTML boxes', () => {
  /** The bounding box of a hotspot's element and the one of its projected corners. */
  const boxes = (id) =>
    page.evaluate((id) => {
      const viewer = window.viewer
      viewer.drawNow()
      const hotspot = viewer.hotspots.get(id)
      const rect = hotspot.box.getBoundingClientRect()
      const root = viewer.root.getBoundingClientRect()
      const { width, height } = hotspot.size()
      const corners = [[0, 0], [width, 0], [0, height], [width, height]].map(([x, y]) => viewer.spaceToScreen(...hotspot.pointAt(x, y)))
      return {
        shown: hotspot.box.style.visibility !== 'hidden',
        element: [rect.left - root.left, rect.top - root.top, rect.right - root.left, rect.bottom - root.top],
        expected: [Math.min(...corners.map((c) => c.x)), Math.min(...corners.map((c) => c.y)), Math.max(...corners.map((c) => c.x)), Math.max(...corners.map((c) => c.y))],
      }
    }, id)

  const assertClose = (got, expected, tolerance, what) =>
    got.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance, `${what}: ${got.map(Math.round)} against ${expected.map(Math.round)}`))

  test('a screen-aligned box sits centred on its anchor and follows the view', async () => {
    await addHotspots([{ id: 'label', html: 'Hall', yaw: 15, pitch: -5, width: 80, height: 30 }])
    for (const yaw of [0, 10]) {
      const placed = await page.evaluate((yaw) => {
        const viewer = window.viewer
        viewer.view.set({ yaw })
        viewer.drawNow()
        const rect = viewer.hotspots.get('label').box.getBoundingClientRect()
        const at = viewer.sphereToScreen(15, -5)
        return [rect.left + rect.width / 2 - at.x, rect.top + rect.height / 2 - at.y, rect.width, rect.height]
      }, yaw)
      assertClose(placed, [0, 0, 80, 30], 1, `view yaw ${yaw}`)
    }
  })

  test('a distorted box lands on its projected corners in perspective and in the little-planet view', async () => {
    await addHotspots([{ id: 'board', html: 'Board', yaw: 30, pitch: 5, width: 200, height: 120, distorted: true, rx: 15, ry: -25 }])
    let placed = await boxes('board')
    assert.ok(placed.shown)
    assertClose(placed.element, placed.expected, 1.5, 'perspective')
    await page.evaluate(() => window.viewer.view.set({ distortion: 1, distortionFovLink: 0, stereographic: true, fov: 120 }))
    placed = await boxes('board')
    assert.ok(placed.shown)
    assertClose(placed.element, placed.expected, 1.5, 'little planet')
    await shot('distorted-box')
  })

  test('text given as the content stays text; markup built with hotspotHtml is parsed with its values escaped', async () => {
    const contents = await page.evaluate(() => {
      const { viewer, engine } = window
      const plain = viewer.addHotspot({ id: 'plain', html: '<img src=x onerror="window.hacked = 1">' })
      const name = '<b>Hall</b>'
      const built = viewer.addHotspot({ id: 'built', html: engine.hotspotHtml`<span class="tag">${name}</span>` })
      return {
        plainElements: plain.element.querySelectorAll('*').length,
        plainText: plain.element.textContent,
        spans: built.element.querySelectorAll('span.tag').length,
        bolds: built.element.querySelectorAll('b').length,
        builtText: built.element.textContent,
      }
    })
    assert.deepEqual(contents, { plainElements: 0, plainText: '<img src=x onerror="window.hacked = 1">', spans: 1, bolds: 0, builtText: '<b>Hall</b>' })
  })

  test('a click on a box is the hotspot’s, not the view’s; a box without capture lets a drag turn the view', async () => {
    await addHotspots([
      { id: 'button', html: 'Go', yaw: -20, pitch: 0, width: 60, height: 40 },
      { id: 'passive', html: 'Note', yaw: 20, pitch: 0, width: 60, height: 40, capture: false },
    ])
    const at = await page.evaluate(() => [window.viewer.sphereToScreen(-20, 0), window.viewer.sphereToScreen(20, 0)])
    await page.mouse.click(at[0].x, at[0].y)
    await page.waitForFunction(() => window.events.includes('button:click'))
    assert.deepEqual(await events(), ['button:down', 'button:up', 'button:click'])
    await page.mouse.move(at[0].x, at[0].y)
    await page.mouse.down()
    await page.mouse.move(at[0].x + 80, at[0].y, { steps: 5 })
    await page.mouse.up()
    assert.equal(await viewYaw(), 0, 'a capturing box keeps the drag')
    await clearEvents()
    await page.mouse.move(at[1].x, at[1].y)
    await page.mouse.down()
    await page.mouse.move(at[1].x + 80, at[1].y, { steps: 5 })
    await page.mouse.up()
    assert.ok((await viewYaw()) < -5, 'the drag from a box without capture turned the view')
    assert.ok(!(await events()).includes('passive:click'), 'and made no click')
  })
})

describe('the list', () => {
  test('a hotspot added with an existing id replaces the old one and drops its listeners', async () => {
    const result = await page.evaluate(() => {
      const viewer = window.viewer
      const calls = []
      const old = viewer.addHotspot({ id: 'a', html: 'old', onClick: () => calls.push('old') })
      viewer.addHotspot({ id: 'a', html: 'new', onClick: () => calls.push('new') })
      old.emit('click', {})
      viewer.hotspots.get('a').emit('click', {})
      return { calls, boxes: viewer.hotspots.container.querySelectorAll('[data-hotspot="a"]').length, text: viewer.hotspots.get('a').element.textContent }
    })
    assert.deepEqual(result, { calls: ['new'], boxes: 1, text: 'new' })
  })

  for (const [keepHotspots, left] of [[undefined, ['kept']], ['kept', ['kept']], ['all', ['kept', 'plain']], ['none', []]]) {
    test(`a scene load with keepHotspots ${keepHotspots ?? '(absent)'} leaves ${left.join(', ') || 'none'}`, async () => {
      const ids = await page.evaluate(async (keepHotspots) => {
        const viewer = window.viewer
        viewer.addHotspot({ id: 'kept', html: 'k', keep: true })
        viewer.addHotspot({ id: 'plain', points: [{ yaw: 0, pitch: 0 }, { yaw: 5, pitch: 0 }, { yaw: 5, pitch: 5 }] })
        await viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=404040' }, transition: 'NONE', keepHotspots })
        return viewer.hotspots.list().map((h) => h.id)
      }, keepHotspots)
      assert.deepEqual(ids, left)
    })
  }

  test('a tween moves a hotspot and resolves once it arrived', async () => {
    const result = await page.evaluate(async () => {
      const viewer = window.viewer
      const hotspot = viewer.addHotspot({ id: 'moving', html: 'm', width: 20, height: 20 })
      const done = await hotspot.tween({ yaw: 25, opacity: 0.5, nonsense: 3 }, 0.25)
      viewer.drawNow()
      const rect = hotspot.box.getBoundingClientRect()
      return { done, yaw: hotspot.yaw, opacity: hotspot.box.style.opacity, x: rect.left + rect.width / 2 - viewer.sphereToScreen(25, 0).x }
    })
    assert.equal(result.done, true)
    assert.equal(result.yaw, 25)
    assert.equal(result.opacity, '0.5')
    assert.ok(Math.abs(result.x) <= 1)
  })
})

// Mesa's software renderer computes mediump at 16 bits, as many real GPUs do, where the
// shaders' culling once overflowed and dropped every hotspot fragment.
describe('on a renderer with 16-bit mediump floats', () => {
  let mesa

  before(async () => {
    mesa = await launchChromium({ width: 960, height: 540, renderer: 'llvmpipe' })
    await mesa.page.goto(`${server.origin}/index.html`)
    await mesa.page.waitForFunction(() => document.title === 'engine test page ready')
  })

  after(async () => {
    await mesa?.close()
  })

  test('a filled polygon is still drawn', async () => {
    const seen = await mesa.page.evaluate(async (points) => {
      const viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true, controls: { keyboard: false } })
      await viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=202020' }, transition: 'NONE' })
      viewer.view.set({ yaw: 0, pitch: 0, fov: 90, fovType: 'VFOV' })
      viewer.addHotspot({ id: 'square', points, fillColor: '#ff0000', fillAlpha: 1, borderColor: 0x00ff00, borderWidth: 6 })
      viewer.drawNow()
      const gl = viewer.renderer.gl
      const renderer = gl.getParameter(gl.getExtension('WEBGL_debug_renderer_info').UNMASKED_RENDERER_WEBGL)
      return { renderer, inside: window.pixel(viewer, 480, 270) }
    }, SQUARE)
    assert.match(seen.renderer, /llvmpipe/)
    assert.ok(near(seen.inside, [255, 0, 0]), `the inside is filled (${seen.inside})`)
  })
})
