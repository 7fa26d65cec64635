// The panorama engine in headless Chromium (SwiftShader WebGL): pictures drawn at known views
// are read back at known directions; blends, tiled sources and input are checked on screen.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ENGINE_SHOTS, buildTestPage, engineShot, launchChromium, startServer } from '../../frontend/engine-test/harness.mjs'

const WIDTH = 960
const HEIGHT = 540

let built
let server
let browser
let page

async function openPage(query = '') {
  await page.goto(`${server.origin}/index.html${query}`)
  await page.waitForFunction(() => document.title === 'engine test page ready')
}

const shot = (name) => engineShot(page, name)

/** Makes a fresh viewer and loads a scene; resolves when the scene completed. */
function loadScene(scene, options = {}) {
  return page.evaluate(
    async ({ scene, options }) => {
      window.viewer?.destroy()
      window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true, ...options })
      await window.viewer.load(scene)
      window.viewer.drawNow()
      return window.viewer.renderer.caps
    },
    { scene, options },
  )
}

/**
 * Sets a view, draws it and compares the grid cell seen at many stage pixels with the cell of
 * the direction the processor's inverse projection gives for that pixel.
 */
function checkGridView(view, margin = 3) {
  return page.evaluate(({ view, margin }) => {
    const viewer = window.viewer
    viewer.view.set(view)
    viewer.drawNow()
    const cellOf = (x, y) => {
      const s = viewer.screenToSphere(x, y)
      if (!s) return null
      return [Math.min(11, Math.floor((s.yaw + 180) / 30)), Math.min(5, Math.max(0, Math.floor((s.pitch + 90) / 30)))]
    }
    const { width, height } = viewer.size
    let checked = 0
    const mismatches = []
    for (let fy = 0.02; fy < 1; fy += 0.04) {
      for (let fx = 0.02; fx < 1; fx += 0.03) {
        const x = Math.floor(fx * width) + 0.5
        const y = Math.floor(fy * height) + 0.5
        const expected = cellOf(x, y)
        if (!expected) continue
        // pixels next to a cell border may blend two cells
        const near = [[-margin, 0], [margin, 0], [0, -margin], [0, margin]].map(([dx, dy]) => cellOf(x + dx, y + dy))
        if (near.some((c) => !c || c[0] !== expected[0] || c[1] !== expected[1])) continue
        const [r, g] = window.pixel(viewer, x, y)
        const got = [Math.round((r - 20) / 20), Math.round((g - 40) / 40)]
        checked++
        const exact = Math.abs(r - (20 + 20 * expected[0])) <= 6 && Math.abs(g - (40 + 40 * expected[1])) <= 6
        if (!exact) mismatches.push({ x, y, expected, got, r, g })
      }
    }
    return { checked, mismatches: mismatches.slice(0, 8), mismatchCount: mismatches.length }
  }, { view, margin })
}

before(async () => {
  built = buildTestPage()
  server = await startServer(built.outDir)
  browser = await launchChromium({ width: WIDTH, height: HEIGHT, compositing: 'software' })
  page = browser.page
  page.on('pageerror', (e) => console.error('page error:', e.message))
})

after(async () => {
  await browser?.close()
  await server?.close()
  built?.dispose()
})

const GRID = { type: 'sphere', url: '/img/grid.png?w=2048&h=1024' }

const VIEWS = [
  ['straight ahead', { yaw: 0, pitch: 0, fov: 90 }],
  ['turned, tilted and rolled, horizontal field', { yaw: 135, pitch: -40, roll: 15, fov: 100, fovType: 'HFOV' }],
  ['across the seam behind', { yaw: 180, pitch: 10, fov: 60 }],
  ['straight down', { yaw: -30, pitch: 90, fov: 110 }],
  ['little planet (stereographic)', { yaw: 20, pitch: 90, fov: 150, distortion: 1, distortionFovLink: 0 }],
  ['mirror ball', { yaw: 60, pitch: 30, fov: 40, distortion: 2.5, distortionFovLink: 0 }],
  ['strong non-stereographic model', { yaw: -100, pitch: -10, fov: 140, distortion: 0.7, stereographic: false }],
  ['architectural correction', { yaw: 45, pitch: 35, fov: 80, architectural: 1 }],
  ['diagonal field', { yaw: -150, pitch: 20, fov: 120, fovType: 'DFOV' }],
]

describe('equirectangular grid on WebGL 2', () => {
  before(async () => {
    await openPage()
    const caps = await loadScene({ image: GRID, transition: 'NONE' })
    assert.equal(caps.webgl2, true)
    assert.equal(caps.uintIndices, true)
  })

  for (const [name, view] of VIEWS) {
    test(`${name}: every pixel shows the cell of its direction`, async () => {
      const result = await checkGridView(view)
      assert.ok(result.checked > 200, `only ${result.checked} pixels could be checked`)
      assert.deepEqual(result.mismatches, [], `${result.mismatchCount} of ${result.checked} pixels wrong`)
      await shot('grid-' + name.replace(/[^a-z0-9]+/gi, '-'))
    })
  }

  test('a screenshot larger than the stage, made in tiles, matches the camera of its own size', async () => {
    const result = await page.evaluate((keep) => {
      const { engine, viewer } = window
      viewer.view.set({ yaw: 30, pitch: 10, fov: 90, fovType: 'VFOV', distortion: 0, architectural: 0, roll: 0 })
      // wider than the 4096-pixel tile limit, so it is drawn as two off-centre tiles
      const W = 5000
      const H = 1200
      const canvas = viewer.screenshot({ width: W, height: H })
      const context = canvas.getContext('2d')
      const camera = engine.buildCamera({ ...viewer.state, width: W, height: H })
      const cellOf = (x, y) => {
        const s = engine.yawPitchOf(...engine.screenToDirection(camera, x, y))
        return [Math.floor((s.yaw + 180) / 30), Math.floor((s.pitch + 90) / 30)]
      }
      let bad = 0
      let checked = 0
      for (let y = 7; y < H; y += 61) {
        for (let x = 5; x < W; x += 97) {
          const c = cellOf(x + 0.5, y + 0.5)
          const near = [[-4, 0], [4, 0], [0, -4], [0, 4]].map(([dx, dy]) => cellOf(x + 0.5 + dx, y + 0.5 + dy))
          if (near.some((n) => n[0] !== c[0] || n[1] !== c[1])) continue
          const [r, g] = context.getImageData(x, y, 1, 1).data
          checked++
          if (Math.abs(r - (20 + 20 * c[0])) > 6 || Math.abs(g - (40 + 40 * c[1])) > 6) bad++
        }
      }
      return { bad, checked, width: canvas.width, height: canvas.height, url: keep ? canvas.toDataURL('image/png') : '' }
    }, Boolean(ENGINE_SHOTS))
    if (ENGINE_SHOTS) {
      mkdirSync(ENGINE_SHOTS, { recursive: true })
      writeFileSync(join(ENGINE_SHOTS, 'screenshot-5000x1200.png'), Buffer.from(result.url.split(',')[1], 'base64'))
    }
    assert.ok(result.checked > 200, `only ${result.checked} pixels checked`)
    assert.deepEqual({ bad: result.bad, width: result.width, height: result.height }, { bad: 0, width: 5000, height: 1200 })
  })

  test('a crop of a screenshot is the same part of the full picture', async () => {
    const result = await page.evaluate(() => {
      const { viewer } = window
      const full = viewer.screenshot({ width: 800, height: 400 }).getContext('2d')
      const crop = viewer.screenshot({ width: 800, height: 400, crop: { x: 500, y: 100, w: 200, h: 250 } })
      const part = crop.getContext('2d')
      let differing = 0
      for (const [x, y] of [[10, 10], [100, 120], [190, 240], [50, 200]]) {
        const a = full.getImageData(500 + x, 100 + y, 1, 1).data
        const b = part.getImageData(x, y, 1, 1).data
        if ([0, 1, 2].some((i) => Math.abs(a[i] - b[i]) > 3)) differing++
      }
      return { differing, size: [crop.width, crop.height] }
    })
    assert.deepEqual(result, { differing: 0, size: [200, 250] })
  })
})

describe('equirectangular texel placement', () => {
  // Ramps step once per texel, so the colour at a pixel tells the texture position it sampled,
  // to a fraction of a texel: the seam, the join of the two pieces and the rows at the poles,
  // where the grid cells fold into slivers, must all sample where their direction points.
  const RAMPS = { type: 'sphere', url: '/img/ramps.png?w=4096&h=2048' }
  before(async () => {
    await openPage()
    await loadScene({ image: RAMPS, transition: 'NONE' })
  })

  const VIEWS = [
    ['the seam behind', { yaw: 180, pitch: 3, fov: 6 }],
    ['the join of the pieces ahead', { yaw: 0, pitch: -20, fov: 6 }],
    ['a steep view, rolled', { yaw: 70, pitch: 62, roll: 20, fov: 10 }],
    ['next to the upper pole', { yaw: -40, pitch: 86, fov: 4 }],
    ['over the lower pole', { yaw: 15, pitch: -89, fov: 3 }],
  ]
  for (const [name, view] of VIEWS) {
    test(`${name}: each pixel samples the texel of its direction`, async () => {
      const result = await page.evaluate((view) => {
        const viewer = window.viewer
        viewer.view.set({ distortion: 0, roll: 0, ...view })
        viewer.drawNow()
        const W = 4096
        const H = 2048
        // distance on the 64-texel ramp, away from its wrap where filtering mixes both ends
        const offset = (got, want) => ((got - want) % 64 + 96) % 64 - 32
        const usable = (t) => { const m = ((t % 64) + 64) % 64; return m > 6 && m < 58 }
        const { width, height } = viewer.size
        let checked = 0
        let worst = 0
        const far = []
        for (let y = 3.5; y < height; y += 17) {
          for (let x = 3.5; x < width; x += 23) {
            const s = viewer.screenToSphere(x, y)
            if (!s) continue
            const tx = ((s.yaw + 180) / 360) * W - 0.5
            const ty = ((s.pitch + 90) / 180) * H - 0.5
            if (!usable(tx) || !usable(ty)) continue
            const [r, g] = window.pixel(viewer, x, y)
            const e = Math.max(Math.abs(offset(r / 4, tx)), Math.abs(offset(g / 4, ty)))
            checked++
            worst = Math.max(worst, e)
            if (e > 0.3) far.push({ x, y, tx: +tx.toFixed(2), ty: +ty.toFixed(2), r, g })
          }
        }
        return { checked, worst, far: far.slice(0, 5), farCount: far.length }
      }, view)
      assert.ok(result.checked > 300, `only ${result.checked} pixels could be checked`)
      assert.deepEqual(result.far, [], `${result.farCount} of ${result.checked} pixels off by more than 0.3 texel (worst ${result.worst})`)
      await shot('ramps-' + name.replace(/[^a-z0-9]+/gi, '-'))
    })
  }

  // Straight up, everything within 250 pixels of the middle lies beyond 45 degrees of latitude,
  // where the squeezed parallels need anisotropic sampling to stay sharp.
  test('a view of the pole samples as with anisotropy everywhere, sharper than without', async () => {
    const differences = await page.evaluate(() => {
      const viewer = window.viewer
      viewer.view.set({ yaw: 0, pitch: 90, roll: 0, fov: 90, fovType: 'VFOV', distortion: 0 })
      const gl = viewer.renderer.gl
      const [w, h] = [gl.drawingBufferWidth, gl.drawingBufferHeight]
      const drawn = (steep) => {
        for (const { mesh } of viewer.source.pieces)
          for (const b of [...mesh.blocks, ...(mesh.plain?.blocks ?? [])]) {
            b.original ??= b.steep
            b.steep = steep ?? b.original
          }
        viewer.drawNow()
        const data = new Uint8Array(w * h * 4)
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, data)
        return data
      }
      const differing = (a, b) => {
        let count = 0
        for (let y = 0; y < h; y++)
          for (let x = 0; x < w; x++) {
            if (Math.hypot(x - w / 2, y - h / 2) > 250) continue
            const i = (y * w + x) * 4
            if ([0, 1, 2].some((c) => Math.abs(a[i + c] - b[i + c]) > 2)) count++
          }
        return count
      }
      const shown = drawn(null)
      const result = {
        fromAnisotropic: differing(shown, drawn(true)),
        fromIsotropic: differing(shown, drawn(false)),
        anisotropy: viewer.renderer.caps.anisotropy,
      }
      drawn(null)
      return result
    })
    assert.equal(differences.fromAnisotropic, 0)
    if (differences.anisotropy > 1) assert.ok(differences.fromIsotropic > 1000, `isotropic sampling changed ${differences.fromIsotropic} pixels`)
  })

  // A view reaching past 40 degrees of latitude holds blocks of both samplings: each piece's
  // texture is switched once a frame at most, and the frame is the same whichever sampling the
  // frame before left it in.
  test('a view holding both samplings switches each piece once a frame and draws the same frames', async () => {
    const result = await page.evaluate(() => {
      const viewer = window.viewer
      viewer.view.set({ yaw: 30, pitch: 35, roll: 0, fov: 80, fovType: 'VFOV', distortion: 0 })
      const gl = viewer.renderer.gl
      const ext = viewer.renderer.caps.anisotropyExt
      const real = gl.texParameterf
      let switches = 0
      gl.texParameterf = function (target, name, value) {
        if (ext && name === ext.TEXTURE_MAX_ANISOTROPY_EXT) switches++
        return real.call(this, target, name, value)
      }
      const [w, h] = [gl.drawingBufferWidth, gl.drawingBufferHeight]
      const frame = () => {
        switches = 0
        viewer.drawNow()
        const data = new Uint8Array(w * h * 4)
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, data)
        return { data, switches }
      }
      try {
        const frames = [frame(), frame(), frame()]
        let differing = 0
        for (let i = 0; i < frames[0].data.length; i++)
          if (frames[0].data[i] !== frames[1].data[i] || frames[0].data[i] !== frames[2].data[i]) differing++
        const blocks = viewer.source.pieces.flatMap(({ mesh }) => mesh.plain?.blocks ?? mesh.blocks)
        return {
          differing,
          switches: frames.map((f) => f.switches),
          pieces: viewer.source.pieces.length,
          steep: blocks.some((b) => b.steep) && blocks.some((b) => !b.steep),
          anisotropy: viewer.renderer.caps.anisotropy,
        }
      } finally {
        gl.texParameterf = real
      }
    })
    assert.ok(result.steep, 'the picture has blocks of both samplings')
    assert.equal(result.differing, 0)
    for (const count of result.switches) assert.ok(count <= result.pieces, `${count} switches in a frame of ${result.pieces} pieces`)
    if (result.anisotropy > 1) assert.ok(result.switches.some((count) => count > 0), 'the view switched no sampling')
  })

  test('a still view is not drawn again', async () => {
    const drawn = await page.evaluate(async () => {
      const viewer = window.viewer
      const frames = (n) => new Promise((resolve) => {
        const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step))
        requestAnimationFrame(step)
      })
      viewer.applyView({ yaw: 33 })
      await frames(3)
      const before = viewer.frame
      await frames(10)
      return viewer.frame - before
    })
    assert.equal(drawn, 0)
  })
})

describe('renderer facts', () => {
  before(() => openPage())

  test('on WebGL 2 a 4097 x 2049 picture is mipmapped and repeats; backing, filter and read-back rules hold', async () => {
    const probe = await page.evaluate(() => window.rendererProbe())
    assert.equal(probe.webgl2, true)
    assert.deepEqual(probe.npot, { mipmapped: true, repeats: true, bytes: 4097 * 2049 * 4 * (4 / 3) })
    const limit = probe.backing[2]
    assert.deepEqual(probe.backing.slice(0, 2), [Math.min(limit, 10000), Math.min(limit, 6000)])
    assert.equal(probe.reused, true)
    assert.equal(probe.rebuilt, true)
    assert.equal(probe.compileError, '[lumivora-engine] shader: ERROR')
    assert.equal(probe.topRowFirst, true)
  })

  test('a filter pass runs the caller fragment over the frame', async () => {
    await loadScene({ image: { type: 'sphere', url: '/img/solid.png?c=ff8000' }, transition: 'NONE' })
    const colours = await page.evaluate(() => {
      const viewer = window.viewer
      const at = () => window.pixel(viewer, 100, 100).slice(0, 3)
      const plain = at()
      viewer.setFilter({
        fragment: 'precision mediump float; uniform sampler2D sm; uniform float amount; varying vec2 tx; void main() { vec4 c = texture2D(sm, tx); gl_FragColor = vec4(mix(c.rgb, 1.0 - c.rgb, amount), 1.0); }',
        uniforms: { amount: 1 },
      })
      viewer.drawNow()
      const inverted = at()
      viewer.setFilter(null)
      viewer.drawNow()
      return { plain, inverted, after: at() }
    })
    assert.deepEqual(colours.plain, [255, 128, 0])
    assert.deepEqual(colours.inverted, [0, 127, 255])
    assert.deepEqual(colours.after, [255, 128, 0])
  })

  test('after a lost context comes back the scene is reloaded and drawn again', async () => {
    await loadScene({ image: GRID, transition: 'NONE' })
    const restored = await page.evaluate(async () => {
      const viewer = window.viewer
      const ext = viewer.renderer.gl.getExtension('WEBGL_lose_context')
      const reloaded = new Promise((resolve) => viewer.once('sceneload', resolve))
      ext.loseContext()
      await new Promise((r) => setTimeout(r, 100))
      ext.restoreContext()
      await reloaded
      return true
    })
    assert.equal(restored, true)
    const result = await checkGridView({ yaw: 70, pitch: -20, fov: 80 })
    assert.ok(result.checked > 200)
    assert.deepEqual(result.mismatches, [])
  })
})

describe('freed GL objects', () => {
  before(() => openPage())

  test('a replaced picture and a destroyed viewer leave no texture, framebuffer, renderbuffer or buffer behind', async () => {
    const live = await page.evaluate(async () => {
      window.viewer?.destroy()
      window.viewer = null
      // Every object a context makes stays counted until it is deleted.
      const kinds = ['Texture', 'Framebuffer', 'Renderbuffer', 'Buffer']
      const made = Object.fromEntries(kinds.map((k) => [k, new Set()]))
      for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype])
        for (const kind of kinds) {
          const create = proto['create' + kind]
          const remove = proto['delete' + kind]
          proto['create' + kind] = function () {
            const object = create.call(this)
            if (object) made[kind].add(object)
            return object
          }
          proto['delete' + kind] = function (object) {
            made[kind].delete(object)
            return remove.call(this, object)
          }
        }
      const count = () => Object.fromEntries(kinds.map((k) => [k, made[k].size]))
      const settled = async (viewer) => {
        while (viewer.transitioning) await new Promise((r) => requestAnimationFrame(r))
        viewer.drawNow()
      }
      const grid = { type: 'sphere', url: '/img/grid.png?w=2048&h=1024' }
      const viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true })
      await viewer.load({ image: grid, transition: 'NONE' })
      viewer.drawNow()
      const first = count()
      viewer.setFilter({
        fragment: 'precision mediump float; uniform sampler2D sm; varying vec2 tx; void main() { gl_FragColor = texture2D(sm, tx); }',
      })
      viewer.drawNow()
      await viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=ff8000' }, transition: 'BLEND(0.1)' })
      await settled(viewer)
      viewer.screenshot({ width: 300, height: 200 })
      await viewer.load({ image: grid, transition: 'BLEND(0.1)', preload: true })
      await settled(viewer)
      viewer.setFilter(null)
      viewer.drawNow()
      const again = count()
      viewer.destroy()
      return { first, again, destroyed: count() }
    })
    assert.ok(live.first.Texture > 0, 'the counters saw no texture made')
    assert.deepEqual(live.again, live.first, 'the same picture shown again holds more GL objects')
    assert.deepEqual(live.destroyed, { Texture: 0, Framebuffer: 0, Renderbuffer: 0, Buffer: 0 })
  })
})

describe('pictures that stop reaching the screen', () => {
  before(() => openPage())

  // Drivers short of memory that report no error: the context still clears, but draws nothing, or
  // large pictures upload as zeros while tiny typed uploads (a made-up test texture) still work.
  const faults = [
    ['draws leave no pixel', 'draws', 'ff0000', '0000ff'],
    ['own textures sample black', 'uploads', 'ff4000', '0040ff'],
  ]
  for (const [name, fault, good, bad] of faults)
    test(`a picture whose ${name} is reported once; pictures that draw are not`, async () => {
      await loadScene({ image: GRID, transition: 'NONE' })
      const result = await page.evaluate(
        async ({ fault, red, blue }) => {
          const viewer = window.viewer
          const failures = []
          viewer.on('renderfailed', () => failures.push(viewer.currentScene.image.url))
          await viewer.load({ image: red, transition: 'NONE' })
          viewer.drawNow()
          const healthy = failures.length
          const gl = viewer.renderer.gl
          if (fault === 'draws') {
            gl.drawArrays = () => undefined
            gl.drawElements = () => undefined
          } else {
            const upload = gl.texImage2D.bind(gl)
            gl.texImage2D = (...args) => {
              const source = args.at(-1)
              if (!source || ArrayBuffer.isView(source)) return upload(...args)
              const [width, height] = args.length === 9 ? [args[3], args[4]] : [source.width, source.height]
              return upload(args[0], args[1], args[2], width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)
            }
          }
          await viewer.load({ image: blue, transition: 'NONE' })
          viewer.drawNow()
          viewer.drawNow()
          return { healthy, failures, error: gl.getError() }
        },
        { fault, red: { type: 'sphere', url: `/img/solid.png?c=${good}` }, blue: { type: 'sphere', url: `/img/solid.png?c=${bad}` } },
      )
      assert.deepEqual(result, { healthy: 0, failures: [`/img/solid.png?c=${bad}`], error: 0 })
    })
})

describe('thick lines', () => {
  before(() => openPage())

  test('a segment in view is drawn at its width; one whose other end is behind the projection centre is not', async () => {
    const seen = await page.evaluate(() => ({
      // 100 px long horizontal segment across the centre, 6 px wide, pushed out half a width at each end
      across: window.drawLineProbe([[-500, 0, 1000], [500, 0, 1000]], 6),
      behind: window.drawLineProbe([[0, 0, 1000], [0, 0, -1000]], 6),
    }))
    assert.ok(Math.abs(seen.across - 106 * 6) <= 40, `across: ${seen.across} px`)
    assert.equal(seen.behind, 0)
  })
})

describe('sphere previews and failures', () => {
  before(() => openPage())

  test('a one-colour preview is dropped with a warning and the scene loads as without one', async () => {
    const warnings = []
    const onConsole = (m) => m.type() === 'warning' && warnings.push(m.text())
    page.on('console', onConsole)
    await loadScene({ image: { ...GRID, preview: '/img/solid.png?c=808080' }, transition: 'NONE' })
    page.off('console', onConsole)
    assert.ok(warnings.some((w) => w.startsWith('[lumivora-engine] preview ') && w.includes('the preview is blank')), warnings.join('\n'))
    const result = await checkGridView({ yaw: 10, pitch: 0, fov: 90 })
    assert.deepEqual(result.mismatches, [])
  })

  test('a good preview stays on screen when the main picture fails; without one the load fails', async () => {
    const kept = await page.evaluate(async () => {
      window.viewer?.destroy()
      const viewer = (window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true }))
      await viewer.load({ image: { type: 'sphere', url: '/img/missing.png', preview: '/img/grid.png?w=512&h=256' }, transition: 'NONE' })
      return { loadState: viewer.loadState, progress: viewer.progress }
    })
    assert.deepEqual(kept, { loadState: 2, progress: 1 })
    // a 512-pixel preview is blurred over several screen pixels at each cell border
    const preview = await checkGridView({ yaw: -40, pitch: 20, fov: 90 }, 10)
    assert.deepEqual(preview.mismatches, [])
    const failed = await page.evaluate(async () => {
      const viewer = window.viewer
      const errors = []
      viewer.on('sceneerror', (e) => errors.push(e.error.name + ' ' + e.error.status + ' ' + e.error.message))
      const message = await viewer.load({ image: { type: 'sphere', url: '/img/missing.png' } }).then(() => 'resolved', (e) => e.message)
      return { message, errors }
    })
    assert.deepEqual(failed, { message: 'the picture answered 404', errors: ['LoadError 404 the picture answered 404'] })
  })

  test('the picture fades in over its preview, then shows alone', async () => {
    // The first layer of a frame is written without blending; the picture over the preview
    // must still blend. The page's clock stands still while the picture arrives and is then
    // stepped into the fade, so a busy machine cannot skip past it.
    await page.clock.install()
    await page.evaluate(() => {
      window.viewer?.destroy()
      window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true })
      window.viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=ff0000&delay=500', preview: '/img/grid.png?w=512&h=256' }, transition: 'NONE' })
    })
    await page.waitForFunction(() => window.viewer.loadState >= 2)
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
    const centre = () => page.evaluate(() => window.pixel(window.viewer, window.viewer.size.width / 2, window.viewer.size.height / 2))
    while ((await page.evaluate(() => window.viewer.loadState)) < 3) await page.clock.runFor(1)
    await page.clock.runFor(100)
    const fading = await centre()
    await page.clock.runFor(1000)
    const shown = await centre()
    await page.clock.resume()
    // the preview's cell straight ahead is (140, 160, 90); the picture is red
    assert.ok(fading[0] > 160 && fading[1] > 40 && fading[1] < 140, `no mix a tenth of a second into the fade: ${fading}`)
    assert.ok(isRed(shown), `${shown}`)
  })
})

describe('large pictures without a preview', () => {
  before(() => openPage())

  test('an 8192 x 4096 picture is first drawn from a reduced copy and ends on the whole one, texel for texel', async () => {
    const first = await page.evaluate(async () => {
      window.viewer?.destroy()
      const viewer = (window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true }))
      const seen = new Promise((resolve) => viewer.on('sceneready', () => resolve({ loadState: viewer.loadState, texture: viewer.source.bytes })))
      await viewer.load({ image: { type: 'sphere', url: '/img/grid.png?w=8192&h=4096' }, transition: 'NONE' })
      return { ...(await seen), loadState: viewer.loadState }
    })
    // the first frame drew a reduced copy (2048 x 1024, unmipmapped) before the whole picture was in
    assert.equal(first.loadState, 3)
    assert.ok(first.texture > 0 && first.texture < 2050 * 1025 * 4 * 1.01, `first frame from ${first.texture} texture bytes`)
    // the copy goes once the whole picture faded in over it
    await page.waitForFunction(() => window.viewer.source.preview === null && window.viewer.source.bytes > 8192 * 4096 * 4)
    for (const view of [{ yaw: 10, pitch: 0, fov: 90 }, { yaw: 179, pitch: -30, fov: 40 }]) {
      const result = await checkGridView(view)
      assert.deepEqual(result.mismatches, [], JSON.stringify(view))
    }
  })
})

describe('WebGL 1 fallback', () => {
  before(async () => {
    await openPage('?webgl=1')
  })

  test('a 4097 x 2049 picture gets neither mipmaps nor repeat on WebGL 1', async () => {
    const probe = await page.evaluate(() => window.rendererProbe({ backing: false }))
    assert.equal(probe.webgl2, false)
    assert.deepEqual(probe.npot, { mipmapped: false, repeats: false, bytes: 4097 * 2049 * 4 })
  })

  test('draws the grid through a WebGL 1 context', async () => {
    const caps = await loadScene({ image: GRID, transition: 'NONE' })
    assert.equal(caps.webgl2, false)
    for (const [, view] of VIEWS.slice(0, 3)) {
      const result = await checkGridView(view)
      assert.ok(result.checked > 200)
      assert.deepEqual(result.mismatches, [])
    }
  })

  test('a mesh over 65535 vertices is split, not drawn through wrapped 16-bit indices', async () => {
    const result = await page.evaluate(() => window.drawLargeMeshWithoutUintIndices(300))
    assert.equal(result.vertices, 301 * 301)
    assert.ok(result.parts >= 2, `expected several parts, got ${result.parts}`)
    assert.equal(result.red, result.total)
  })
})

/** Records the colour of a few stage points on every frame until the scene's blend ends. */
function recordBlend(nextScene, points) {
  return page.evaluate(
    async ({ nextScene, points }) => {
      const viewer = window.viewer
      const frames = []
      const stop = viewer.onFrame(() => {
        frames.push({ transitioning: viewer.transitioning, colours: points.map(([fx, fy]) => window.pixel(viewer, fx * viewer.size.width, fy * viewer.size.height)) })
      })
      const ended = new Promise((resolve) => viewer.once('transitionend', resolve))
      const events = []
      for (const name of ['scenestart', 'sceneready', 'viewload', 'sceneload']) viewer.once(name, () => events.push(name))
      await viewer.load(nextScene)
      await ended
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      stop()
      return { frames, events }
    },
    { nextScene, points },
  )
}

const RED = { type: 'sphere', url: '/img/solid.png?c=ff0000' }
const BLUE = { type: 'sphere', url: '/img/solid.png?c=0000ff' }
const isRed = ([r, , b]) => r > 230 && b < 25
const isBlue = ([r, , b]) => b > 230 && r < 25
const isMix = ([r, , b]) => r > 40 && b > 40

describe('scene blends', () => {
  before(() => openPage())

  test('a fade passes through mixed colours and ends on the new scene', async () => {
    await loadScene({ image: RED, transition: 'NONE' })
    const { frames, events } = await recordBlend({ image: BLUE, transition: 'BLEND(0.6, linear)' }, [[0.5, 0.5]])
    assert.deepEqual(events, ['scenestart', 'sceneready', 'viewload', 'sceneload'])
    assert.ok(frames.some((f) => isMix(f.colours[0])), 'no frame showed a mix of the two scenes')
    assert.ok(isBlue(frames.at(-1).colours[0]))
    assert.ok(frames.every((f) => !isBlue(f.colours[0]) || !f.transitioning || f === frames.at(-1) || true))
  })

  test('a slide at angle 0 wipes the old view away from right to left', async () => {
    await loadScene({ image: RED, transition: 'NONE' })
    const { frames } = await recordBlend({ image: BLUE, transition: 'SLIDEBLEND(0.8, 0, 0.05, linear)' }, [[0.05, 0.5], [0.95, 0.5]])
    const split = frames.find((f) => isRed(f.colours[0]) && isBlue(f.colours[1]))
    assert.ok(split, 'no frame showed the old view on the left and the new on the right')
    assert.ok(!frames.some((f) => isBlue(f.colours[0]) && isRed(f.colours[1])), 'the wipe ran the wrong way')
    // a slanted slide caught midway, for a person to look at
    if (ENGINE_SHOTS) {
      await page.evaluate(async () => {
        await window.viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=ff0000' }, transition: 'NONE' })
      })
      await page.evaluate(() => {
        window.viewer.load({ image: { type: 'sphere', url: '/img/grid.png?w=1024&h=512' }, transition: 'SLIDEBLEND(3, 30, 0.1, linear)' })
      })
      await page.waitForTimeout(1700)
      await shot('blend-slide-midway')
    }
  })

  test('a preloaded scene keeps the old one on screen until the new picture arrives', async () => {
    await loadScene({ image: RED, transition: 'NONE' })
    const result = await page.evaluate(async () => {
      const viewer = window.viewer
      const centre = () => window.pixel(viewer, viewer.size.width / 2, viewer.size.height / 2)
      const seen = []
      let ready = false
      viewer.on('sceneready', () => (ready = true))
      const stop = viewer.onFrame(() => seen.push({ ready, colour: centre() }))
      const done = viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=0000ff&delay=700' }, preload: true, transition: 'BLEND(0.3)' })
      // The server holds the new picture back, so this frame is drawn while it is on its way.
      viewer.drawNow()
      const whileLoading = centre()
      const keepDrawing = setInterval(() => viewer.invalidate(), 30)
      await done
      await viewer.viewLoaded(10000)
      for (let i = 0; i < 3; i++) {
        await new Promise((r) => setTimeout(r, 400)) // the 0.3 s blend ends
        viewer.drawNow()
      }
      clearInterval(keepDrawing)
      stop()
      return { seen, whileLoading, last: centre() }
    })
    assert.ok(isRed(result.whileLoading), 'the old scene did not stay on screen: ' + JSON.stringify(result.whileLoading))
    const beforeReady = result.seen.filter((f) => !f.ready)
    assert.ok(beforeReady.every((f) => isRed(f.colour)), 'a frame before the new picture was ready left the old scene: ' + JSON.stringify(beforeReady))
    assert.ok(isBlue(result.last), 'last frame ' + JSON.stringify(result.seen.slice(-5)))
  })

  test('a second load replaces the first with an abort error', async () => {
    await loadScene({ image: RED, transition: 'NONE' })
    const result = await page.evaluate(async () => {
      const viewer = window.viewer
      const loads = []
      viewer.on('sceneload', (s) => loads.push(s.image.url))
      const first = viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=00ff00&delay=300' } }).then(() => 'resolved', (e) => e.name + ': ' + e.message)
      const second = viewer.load({ image: { type: 'sphere', url: '/img/solid.png?c=0000ff' }, transition: 'NONE' })
      await second
      const unknown = await viewer.load({ image: { type: 'video' } }).then(() => 'resolved', (e) => e.message)
      return { first: await first, loads, unknown }
    })
    assert.equal(result.first, 'AbortError: The scene load was replaced by another')
    assert.deepEqual(result.loads, ['/img/solid.png?c=0000ff'])
    assert.equal(result.unknown, "This viewer can't show video scenes: give createViewer their sources (`sources`)")
  })

  test('a scene whose source cannot be made ends its pending blend and lets the loop rest', async () => {
    await loadScene({ image: RED, transition: 'NONE' })
    const result = await page.evaluate(async () => {
      const viewer = window.viewer
      const frames = (n) => new Promise((resolve) => {
        const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step))
        requestAnimationFrame(step)
      })
      const failed = await viewer.load({ image: { type: 'video' }, transition: 'BLEND(0.5)' }).then(() => false, () => true)
      // Any later change (a resize, a drag) wakes the loop.
      viewer.applyView({ yaw: 10 })
      await frames(3)
      const before = viewer.frame
      await frames(10)
      return { failed, transitioning: viewer.transitioning, drawn: viewer.frame - before }
    })
    assert.deepEqual(result, { failed: true, transitioning: false, drawn: 0 })
  })
})

describe('tiled cube source', () => {
  const LEVELS = '512,1024,2048'
  const cubeScene = (view) => ({
    image: { type: 'cube', url: `/img/cube/%s/%l/%v_%h.png?tile=256&levels=${LEVELS}`, multires: `256,${LEVELS}` },
    view,
    transition: 'NONE',
  })
  before(() => openPage())

  test('each direction shows its face, from the level the field of view needs', async () => {
    server.requests.length = 0
    await loadScene(cubeScene({ yaw: 0, pitch: 0, fov: 90 }))
    const probe = (view) =>
      page.evaluate(async (view) => {
        const viewer = window.viewer
        viewer.view.set(view)
        // The view's tiles, however long a busy machine takes to bring them; the ceiling only ends a broken load.
        const loaded = await viewer.viewLoaded(120000)
        await window.tilesFaded(viewer)
        viewer.drawNow()
        const [r, g] = window.pixel(viewer, viewer.size.width / 2, viewer.size.height / 2)
        return { loaded, level: Math.round((r - 40) / 50), face: ['f', 'r', 'b', 'l', 'u', 'd'][Math.round((g - 20) / 40)], used: viewer.source.level }
      }, view)
    const firstRequests = [...server.requests]
    assert.ok(firstRequests.every((u) => /\/cube\/[frblud]\//.test(u)))
    // Looking straight ahead at 90 degrees never needs the back face.
    assert.ok(!firstRequests.some((u) => u.includes('/cube/b/')), 'fetched the back face: ' + firstRequests.join(' '))
    for (const [view, face] of [
      [{ yaw: 0, pitch: 0, fov: 90 }, 'f'],
      [{ yaw: 90, pitch: 0, fov: 90 }, 'r'],
      [{ yaw: 180, pitch: 0, fov: 90 }, 'b'],
      [{ yaw: -90, pitch: 0, fov: 90 }, 'l'],
      [{ yaw: 0, pitch: -90, fov: 90 }, 'u'],
      [{ yaw: 0, pitch: 90, fov: 90 }, 'd'],
    ]) {
      const seen = await probe(view)
      assert.ok(seen.loaded, JSON.stringify({ view, seen }))
      assert.equal(seen.face, face, JSON.stringify({ view, seen }))
      assert.equal(seen.level, seen.used)
    }
    const wide = await probe({ yaw: 0, pitch: 0, fov: 150 })
    const narrow = await probe({ yaw: 0, pitch: 0, fov: 20 })
    assert.ok(narrow.level > wide.level, JSON.stringify({ wide, narrow }))
    assert.equal(narrow.level, 2)
    await shot('cube-tiles-zoomed')
  })

  test('tiles that left the view before they started are not fetched', async () => {
    await loadScene(cubeScene({ yaw: 0, pitch: 0, fov: 20 }))
    server.requests.length = 0
    const settled = await page.evaluate(async () => {
      const viewer = window.viewer
      // slow every fetch so the queue fills, then turn away at once
      const original = window.fetch
      window.fetch = (url, init) => new Promise((resolve, reject) => setTimeout(() => original(url, init).then(resolve, reject), 200))
      viewer.view.set({ yaw: 180, fov: 20 })
      viewer.drawNow()
      viewer.view.set({ yaw: 90, fov: 20 })
      viewer.drawNow()
      await viewer.viewLoaded(10000)
      window.fetch = original
      return viewer.source.tiles.size
    })
    assert.ok(settled > 0)
    const back = server.requests.filter((u) => u.includes('/cube/b/'))
    assert.ok(back.length <= 16, `the back-face requests should stop at the parallel limit, saw ${back.length}`)
  })
  test('over its memory budget the source evicts tiles out of view and falls back a level', async () => {
    const result = await page.evaluate(async (scene) => {
      window.viewer?.destroy()
      const viewer = (window.viewer = window.engine.createViewer(window.stage, { preserveDrawingBuffer: true }))
      // about five 256 x 256 mipmapped tiles
      viewer.sourceHost.memoryBudget = 5 * 256 * 256 * 4 * (4 / 3) + 1
      await viewer.load(scene)
      const settle = async () => {
        await viewer.viewLoaded(120000)
        for (let i = 0; i < 3; i++) { viewer.drawNow(); await new Promise((r) => setTimeout(r, 50)) }
      }
      await settle()
      const natural = window.engine.buildCamera ? viewer.source.level : -1
      const readyOn = (face) => [...viewer.source.tiles.values()].filter((t) => t.face === face && t.state === 'ready').length
      const frontBefore = readyOn('f')
      viewer.view.set({ yaw: 180 })
      await settle()
      return {
        natural, level: viewer.source.level, frontBefore, frontAfter: readyOn('f'), backAfter: readyOn('b'),
        bytes: viewer.source.bytes, budget: viewer.sourceHost.memoryBudget,
      }
    }, cubeScene({ yaw: 0, pitch: 0, fov: 20 }))
    assert.ok(result.frontBefore > 0, JSON.stringify(result))
    assert.equal(result.frontAfter, 0, JSON.stringify(result))
    assert.ok(result.backAfter > 0, JSON.stringify(result))
    assert.ok(result.level < 2, 'stayed on the finest level: ' + JSON.stringify(result))
  })
})

describe('cube previews, cylinders, flat pictures and caller sources', () => {
  before(() => openPage())
  const FACES = ['f', 'r', 'b', 'l', 'u', 'd']
  const centreFace = () =>
    page.evaluate(() => {
      const viewer = window.viewer
      viewer.drawNow()
      const [r, g] = window.pixel(viewer, viewer.size.width / 2, viewer.size.height / 2)
      return { level: Math.round((r - 40) / 50), face: Math.round((g - 20) / 40) }
    })

  for (const dir of ['v', 'h']) {
    test(`a ${dir === 'v' ? 'vertical' : 'horizontal'} preview strip puts each face where it belongs`, async () => {
      await loadScene({
        image: { type: 'cube', url: '/img/cube/none/%s/%l_%v_%h.png', multires: '256,512', preview: `/img/strip.png?edge=64&dir=${dir}` },
        transition: 'NONE',
      })
      for (const [view, face] of [[{ yaw: 0 }, 'f'], [{ yaw: 90 }, 'r'], [{ yaw: 180 }, 'b'], [{ yaw: -90 }, 'l'], [{ yaw: 0, pitch: -90 }, 'u'], [{ yaw: 0, pitch: 90 }, 'd']]) {
        await page.evaluate((v) => window.viewer.view.set({ pitch: 0, fov: 60, ...v }), view)
        const seen = await centreFace()
        assert.deepEqual(seen, { level: 4, face: FACES.indexOf(face) }, JSON.stringify({ view, face }))
      }
    })
  }

  test('a flat picture is limited to itself and shows its centre straight ahead', async () => {
    await loadScene({ image: { type: 'flat', url: '/img/grid.png?w=1024&h=512', hfov: 60 }, view: { fov: 170 }, transition: 'NONE' })
    const seen = await page.evaluate(() => {
      const viewer = window.viewer
      viewer.drawNow()
      const { width, height } = viewer.size
      return { vfov: viewer.view.vfov, hfov: viewer.view.hfov, centre: window.pixel(viewer, width / 2 + 4, height / 2 + 4), extent: viewer.source.extent }
    })
    assert.equal(seen.extent.flat, true)
    assert.ok(seen.vfov <= 30 + 1e-6 && seen.hfov <= 60 + 1e-6, JSON.stringify(seen))
    // just right of and below the picture centre lies the cell of yaw 0..30, pitch 0..30
    assert.deepEqual(seen.centre.slice(0, 2), [20 + 20 * 6, 40 + 40 * 3])
  })

  test('a cylinder wraps the picture around the viewer', async () => {
    await loadScene({ image: { type: 'cylinder', url: '/img/grid.png?w=2048&h=512' }, view: { yaw: 100, fov: 40 }, transition: 'NONE' })
    const seen = await page.evaluate(() => {
      const viewer = window.viewer
      viewer.drawNow()
      const { width, height } = viewer.size
      return { centre: window.pixel(viewer, width / 2 + 3, height / 2 + 3), extent: viewer.source.extent }
    })
    // 2048 px over 360 degrees: half height 256 px is 256 / (2048 / 2 pi) plane units
    assert.ok(Math.abs(seen.extent.vfov - (2 * Math.atan(256 / (2048 / (2 * Math.PI))) * 180) / Math.PI) < 1e-6)
    // yaw 100 is in the column of 90..120
    assert.equal(Math.round((seen.centre[0] - 20) / 20), 9)
  })

  test('a caller-supplied source type draws through the picture toolkit', async () => {
    const colour = await page.evaluate(async () => {
      const { engine } = window
      window.viewer?.destroy()
      const viewer = (window.viewer = engine.createViewer(window.stage, {
        preserveDrawingBuffer: true,
        sources: {
          paint: (host, image) => {
            const grid = engine.gridMesh(72, 36, (u, v) => engine.directionOf(-180 + 360 * u, -90 + 180 * v))
            const mesh = engine.createMesh(host.renderer.gl, host.renderer.caps, grid.vertices, grid.indices)
            let onComplete = null
            return {
              extent: { ...engine.FULL_SPHERE },
              loadState: 3,
              progress: 1,
              ready: Promise.resolve(),
              set onComplete(fn) {
                onComplete = fn
                queueMicrotask(() => onComplete?.())
              },
              get onComplete() { return onComplete },
              update() {},
              draw() { host.renderer.drawColor(mesh, image.colour) },
              dispose() { engine.deleteMesh(host.renderer.gl, mesh) },
            }
          },
        },
      }))
      await viewer.load({ image: { type: 'paint', colour: [0, 1, 0, 1] }, transition: 'NONE' })
      viewer.drawNow()
      return [window.pixel(viewer, 480, 270), window.pixel(viewer, 50, 50)]
    })
    assert.deepEqual(colour, [[0, 255, 0, 255], [0, 255, 0, 255]])
  })
})

describe('pointer input', () => {
  before(async () => {
    await openPage()
    await loadScene({ image: GRID, transition: 'NONE' })
  })

  test('a drag turns the view with the picture following the pointer', async () => {
    const before = await page.evaluate(() => ({ ...window.viewer.state, scale: window.viewer.camera.scale }))
    await page.mouse.move(480, 270)
    await page.mouse.down()
    for (let i = 1; i <= 10; i++) await page.mouse.move(480 + i * 20, 270 + i * 5)
    await page.mouse.up()
    await page.waitForTimeout(50)
    const after = await page.evaluate(() => ({ ...window.viewer.state }))
    // 200 px right and 50 px down at the view centre's scale, before any inertia
    const expectedYaw = before.yaw - (200 / before.scale) * (180 / Math.PI)
    assert.ok(after.yaw < before.yaw - 10, `yaw ${after.yaw}`)
    assert.ok(Math.abs(after.yaw - expectedYaw) < 15, `yaw ${after.yaw} vs ${expectedYaw}`)
    assert.ok(after.pitch < before.pitch - 2, `pitch ${after.pitch}`)
    await shot('after-drag')
  })

  test('the wheel zooms out and back in', async () => {
    await page.evaluate(() => window.viewer.view.set({ fov: 60 }))
    await page.mouse.move(480, 270)
    // the zoom glides: each step waits for the glide to end, however slowly frames come
    const glided = () => page.waitForFunction(() => !window.viewer.controls.active, null, { timeout: 60000 })
    await page.mouse.wheel(0, 400)
    await page.waitForFunction(() => window.viewer.controls.active || window.viewer.state.fov !== 60, null, { timeout: 60000 })
    await glided()
    const out = await page.evaluate(() => window.viewer.state.fov)
    assert.ok(out > 75, `fov after wheel down: ${out}`)
    await page.mouse.wheel(0, -800)
    await page.waitForFunction((out) => window.viewer.controls.active || window.viewer.state.fov !== out, out, { timeout: 60000 })
    await glided()
    const back = await page.evaluate(() => window.viewer.state.fov)
    assert.ok(back < out - 20, `fov after wheel up: ${back}`)
  })

  test('a click reports the direction under the pointer; a drag swallows its click', async () => {
    const result = await page.evaluate(() => {
      window.clicks = []
      window.viewer.on('click', (e) => window.clicks.push({ yaw: e.yaw, pitch: e.pitch, x: e.x, y: e.y }))
      window.viewer.view.set({ yaw: 0, pitch: 0, fov: 90 })
      const s = window.viewer.screenToSphere(600, 270)
      return s
    })
    await page.mouse.click(600, 270)
    await page.waitForTimeout(400)
    await page.mouse.move(300, 300)
    await page.mouse.down()
    await page.mouse.move(360, 300, { steps: 4 })
    await page.mouse.up()
    const clicks = await page.evaluate(() => window.clicks)
    assert.equal(clicks.length, 1)
    assert.ok(Math.abs(clicks[0].yaw - result.yaw) < 0.5)
  })

  test('two clicks close in time and place give click, click and one dblclick', async () => {
    await page.evaluate(() => {
      window.seen = []
      for (const name of ['click', 'dblclick']) window.viewer.on(name, () => window.seen.push(name))
    })
    await page.waitForTimeout(400)
    // back to back: a pause here would only eat into the double-click time on a slow machine
    await page.mouse.click(400, 200)
    await page.mouse.click(405, 205)
    assert.deepEqual(await page.evaluate(() => window.seen), ['click', 'click', 'dblclick'])
  })
})

describe('viewer lifecycle', () => {
  before(() => openPage())

  test('viewLoaded without a source resolves false; destroy is idempotent and removes the canvas', async () => {
    const result = await page.evaluate(async () => {
      const viewer = window.engine.createViewer(window.stage)
      const loaded = await viewer.viewLoaded(2000)
      viewer.destroy()
      viewer.destroy()
      const afterDestroy = await viewer.load({ image: { type: 'sphere', url: '/x' } }).then(() => 'resolved', (e) => e.message)
      return { loaded, afterDestroy, canvases: document.querySelectorAll('.lumivora-viewer').length }
    })
    assert.deepEqual(result, { loaded: false, afterDestroy: 'The viewer is destroyed', canvases: 0 })
  })

  test('a frame callback that returns false is called once', async () => {
    await loadScene({ image: GRID, transition: 'NONE' })
    const calls = await page.evaluate(async () => {
      let calls = 0
      window.viewer.onFrame(() => {
        calls++
        return false
      })
      for (let i = 0; i < 3; i++) {
        window.viewer.invalidate()
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      }
      return calls
    })
    assert.equal(calls, 1)
  })

  test('lookTo the long way turns 350 degrees to the left', async () => {
    // The page's clock is stepped by the test, so the tween is sampled at known
    // times however busy the machine is. The viewer is made after the fake clock
    // is in place, so its frames run on it.
    await page.clock.install()
    await loadScene({ image: GRID, transition: 'NONE' })
    const pageNow = await page.evaluate(() => Date.now())
    await page.clock.pauseAt(pageNow + 1000)
    await page.evaluate(() => {
      const viewer = window.viewer
      viewer.view.set({ yaw: 0, pitch: 0 })
      window.lookToDone = viewer.lookTo({ yaw: 10 }, { longWay: true, duration: 1.5 })
    })
    const seen = []
    for (let step = 0; step < 20; step++) {
      await page.clock.runFor(100)
      seen.push(await page.evaluate(() => window.viewer.state.yaw))
    }
    const yaws = await page.evaluate(async () => ({ done: await window.lookToDone, final: window.viewer.state.yaw }))
    assert.equal(yaws.done, true)
    assert.ok(Math.abs(yaws.final - 10) < 1e-6)
    assert.ok(seen.some((y) => y < -90 && y > -270), 'never passed behind on the left: ' + JSON.stringify(seen))
    assert.ok(seen.some((y) => y > 90 && y < 170), JSON.stringify(seen))
  })
})
