// Browser test page: exposes the engine and a few probes to the test driver.
import * as engine from '../src/engine'
import { createMesh, createTexture, gridMesh, lineMesh } from '../src/engine/gl'
import { Renderer } from '../src/engine/renderer'
import { CubeMultiresSource, FADE_MS } from '../src/engine/cubeSource'
import { projectionUniforms, buildCamera } from '../src/engine/camera'
import { countFrames, type FrameCount } from './benchFrames'
import { probeLoop } from './benchProbes'

const params = new URLSearchParams(location.search)
if (params.get('webgl') === '1') {
  // Forces the WebGL 1 path the way a context without WebGL 2 would take it.
  const original = HTMLCanvasElement.prototype.getContext
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
    if (kind === 'webgl2') return null
    return (original as (...a: unknown[]) => unknown).call(this, kind, ...rest)
  } as typeof original
}

const stage = document.getElementById('stage')!

/** RGBA at a stage pixel (CSS pixels, top-left origin) of a viewer's canvas. */
function pixel(viewer: engine.Viewer, x: number, y: number): number[] {
  const gl = viewer.renderer.gl
  const ratio = gl.drawingBufferWidth / viewer.size.width
  const out = new Uint8Array(4)
  gl.bindFramebuffer(gl.FRAMEBUFFER, null)
  gl.readPixels(
    Math.floor(x * ratio),
    gl.drawingBufferHeight - 1 - Math.floor(y * ratio),
    1,
    1,
    gl.RGBA,
    gl.UNSIGNED_BYTE,
    out,
  )
  return Array.from(out)
}

/**
 * Draws a flat red square straight ahead as one mesh of `cells` x `cells` quads on a renderer
 * whose context is treated as lacking 32-bit indices, and reads the stage back.
 */
function drawLargeMeshWithoutUintIndices(cells: number): {
  parts: number
  vertices: number
  red: number
  total: number
} {
  const canvas = document.createElement('canvas')
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px'
  document.body.appendChild(canvas)
  const renderer = new Renderer(canvas, { preserveDrawingBuffer: true })
  renderer.setSize(200, 200, 1)
  ;(renderer.caps as { uintIndices: boolean }).uintIndices = false
  const grid = gridMesh(cells, cells, (u, v) => [(2 * u - 1) * 0.5, (2 * v - 1) * 0.5, 1])
  const mesh = createMesh(renderer.gl, renderer.caps, grid.vertices, grid.indices)
  const camera = buildCamera({
    width: 200,
    height: 200,
    yaw: 0,
    pitch: 0,
    roll: 0,
    fov: 90,
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0,
    stereographic: true,
    architectural: 0,
  })
  renderer.begin(projectionUniforms(camera))
  renderer.drawColor(mesh, [1, 0, 0, 1])
  const gl = renderer.gl
  const data = new Uint8Array(200 * 200 * 4)
  gl.readPixels(0, 0, 200, 200, gl.RGBA, gl.UNSIGNED_BYTE, data)
  // the square spans tan 26.57 deg = 0.5 plane units: pixels 50..150 on both axes
  let red = 0
  let total = 0
  for (let y = 52; y < 148; y++)
    for (let x = 52; x < 148; x++) {
      total++
      const i = (y * 200 + x) * 4
      if (data[i] > 200 && data[i + 1] < 30 && data[i + 2] < 30) red++
    }
  const result = { parts: mesh.parts.length, vertices: grid.vertices.length / 5, red, total }
  renderer.dispose()
  canvas.remove()
  return result
}

/** Facts about the renderer that only a real context can tell. */
function rendererProbe({ backing: measureBacking = true } = {}) {
  const canvas = document.createElement('canvas')
  const renderer = new Renderer(canvas)
  const gl = renderer.gl
  const big = document.createElement('canvas')
  big.width = 4097
  big.height = 2049
  const texture = createTexture(gl, renderer.caps, big, { mipmaps: true, repeatX: true })
  gl.bindTexture(gl.TEXTURE_2D, texture.texture)
  const npot = {
    mipmapped: gl.getTexParameter(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER) === gl.LINEAR_MIPMAP_LINEAR,
    repeats: gl.getTexParameter(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S) === gl.REPEAT,
    bytes: texture.bytes,
  }
  const fragment =
    'precision mediump float; uniform sampler2D sm; varying vec2 tx; void main() { gl_FragColor = texture2D(sm, tx); }'
  renderer.setFilter(fragment)
  const first = renderer.filter!.program
  renderer.setFilter(fragment)
  const reused = renderer.filter!.program === first
  renderer.setFilter(null)
  renderer.setFilter(fragment)
  const rebuilt = renderer.filter!.program !== first
  let compileError = ''
  try {
    renderer.setFilter('void main() { nonsense }')
  } catch (error) {
    compileError = (error as Error).message.split(':')[0] + ':' + (error as Error).message.split(':')[1]
  }

  const target = renderer.createTarget(4, 4)
  gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
  gl.viewport(0, 0, 4, 4)
  gl.clearColor(0, 0, 1, 1)
  gl.clear(gl.COLOR_BUFFER_BIT)
  gl.enable(gl.SCISSOR_TEST)
  gl.scissor(0, 2, 4, 2) // the upper half in GL's bottom-up rows
  gl.clearColor(1, 0, 0, 1)
  gl.clear(gl.COLOR_BUFFER_BIT)
  gl.disable(gl.SCISSOR_TEST)
  const rows = renderer.readTarget(target)
  const topRowFirst = rows[0] === 255 && rows[2] === 0 && rows[4 * 4 * 3 + 2] === 255
  // A 5000 x 3000 stage at ratio 2 asks for more than the texture limit allows. The context is
  // lost first: a live one would allocate a multisampled drawing buffer of nearly two gigabytes
  // for the canvas, which the software renderer clears for many seconds, while the clamp
  // under test is the renderer's own.
  gl.getExtension('WEBGL_lose_context')?.loseContext()
  if (measureBacking) renderer.setSize(5000, 3000, 2)
  const backing = [canvas.width, canvas.height, renderer.caps.maxTextureSize]
  renderer.dispose()
  return { webgl2: renderer.caps.webgl2, npot, backing, reused, rebuilt, compileError, topRowFirst }
}

/** Counts green pixels after drawing a thick polyline given in world points on a 200 x 200 stage. */
function drawLineProbe(points: number[][], widthPx: number): number {
  const canvas = document.createElement('canvas')
  const renderer = new Renderer(canvas, { preserveDrawingBuffer: true })
  renderer.setSize(200, 200, 1)
  const line = lineMesh(points)
  const mesh = createMesh(renderer.gl, renderer.caps, line.vertices, line.indices, 8)
  const camera = buildCamera({
    width: 200,
    height: 200,
    yaw: 0,
    pitch: 0,
    roll: 0,
    fov: 90,
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0,
    stereographic: true,
    architectural: 0,
  })
  renderer.begin(projectionUniforms(camera))
  renderer.drawLines(mesh, [0, 1, 0, 1], widthPx)
  const gl = renderer.gl
  const data = new Uint8Array(200 * 200 * 4)
  gl.readPixels(0, 0, 200, 200, gl.RGBA, gl.UNSIGNED_BYTE, data)
  let green = 0
  for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 128) green++
  renderer.dispose()
  return green
}

/** Resolves on the first frame in which no tile of the viewer's cube is still fading in. */
function tilesFaded(viewer: engine.Viewer): Promise<void> {
  const tiles = (viewer.source as CubeMultiresSource).tiles
  const fading = () => [...tiles.values()].some((t) => t.state === 'ready' && performance.now() - t.readyAt < FADE_MS)
  return new Promise((resolve) => {
    const check = () => (fading() ? requestAnimationFrame(check) : resolve())
    check()
  })
}

Object.assign(window, {
  engine,
  stage,
  pixel,
  tilesFaded,
  drawLargeMeshWithoutUintIndices,
  rendererProbe,
  drawLineProbe,
})
document.title = 'engine test page ready'

// ---- benchmark mode: ?bench=clear|viewer|probe&seconds=N&picture=URL[&hotspots=1] ----------
// With hotspots=1 GL hotspots stay in view. The title says "bench-running" while frames are
// counted, then reports {mode, frames, fps} as "bench-result:" + JSON, so any browser driver
// (Playwright, a WebKitGTK script) can read it and time what the browser spends meanwhile.

async function clearLoop(seconds: number): Promise<FrameCount> {
  const canvas = document.createElement('canvas')
  canvas.style.cssText = 'position:fixed;inset:0;width:100%;height:100%'
  stage.appendChild(canvas)
  canvas.width = innerWidth
  canvas.height = innerHeight
  const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext
  let frames = 0
  return new Promise((resolve) => {
    const count = countFrames(seconds, resolve)
    const loop = (t: number) => {
      gl.clearColor((frames++ % 60) / 60, 0.2, 0.4, 1)
      gl.clear(gl.COLOR_BUFFER_BIT)
      if (count(t)) requestAnimationFrame(loop)
    }
    requestAnimationFrame(loop)
  })
}

/** Outlined, half-filled squares every 30 degrees round the horizon: one is always in view. */
function addHorizonHotspots(viewer: engine.Viewer): void {
  for (let yaw = -180; yaw < 180; yaw += 30) {
    const corners = [
      [-8, -8],
      [8, -8],
      [8, 8],
      [-8, 8],
    ].map(([dy, dp]) => ({ yaw: yaw + dy, pitch: dp }))
    viewer.addHotspot({
      id: `bench-${yaw}`,
      points: corners,
      fillColor: 0xff8000,
      fillAlpha: 0.4,
      borderColor: 0xffffff,
      borderWidth: 3,
    })
  }
}

async function viewerLoop(seconds: number, picture: string, hotspots: boolean): Promise<FrameCount> {
  const viewer = engine.createViewer(stage, { controls: { keyboard: false } })
  await viewer.load({ image: { type: 'sphere', url: picture }, transition: 'NONE' })
  await viewer.viewLoaded()
  if (hotspots) addHorizonHotspots(viewer)
  // the page's own work a frame: the viewer's step, from its input to its last draw call
  const timed = viewer as unknown as { step: (time: number) => boolean }
  const step = timed.step.bind(viewer)
  let [steps, stepMs] = [0, 0]
  timed.step = (time) => {
    const start = performance.now()
    try {
      return step(time)
    } finally {
      steps++
      stepMs += performance.now() - start
    }
  }
  return new Promise((resolve) => {
    const count = countFrames(seconds, (result) => resolve({ ...result, stepMs: stepMs / steps }))
    viewer.onFrame(({ time }) => {
      if (!count(time)) return false
      // turn by a steady step every frame, as a drag or autorotate would
      viewer.view.yaw = viewer.state.yaw + 0.75
      return true
    })
  })
}

const bench = params.get('bench')
if (bench) {
  const seconds = Number(params.get('seconds') ?? 5)
  const run =
    bench === 'clear'
      ? clearLoop(seconds)
      : bench === 'probe'
        ? probeLoop(seconds, params, stage)
        : viewerLoop(seconds, params.get('picture') ?? '/img/grid.png?w=8192&h=4096', params.get('hotspots') === '1')
  run.then(
    ({ fps, frames, stepMs }) =>
      (document.title =
        'bench-result:' + JSON.stringify({ mode: bench, fps, frames, stepMs, width: innerWidth, height: innerHeight })),
    (error) =>
      (document.title = 'bench-result:' + JSON.stringify({ mode: bench, error: String(error?.message ?? error) })),
  )
}
