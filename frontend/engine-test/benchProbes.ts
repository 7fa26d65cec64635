// Benchmark probes: the frame costs the panorama viewer is made of, each drawn alone on a
// full-window canvas while it turns: ?bench=probe&probe=<name>[&attrs=...]. Their frame rates
// against the clear loop tell what a frame of the viewer can cost at best.
//
//   clear      clear only (with the probe's context attributes)
//   fill       a full-window quad of one colour
//   small      a full-window quad sampling a repeated 256 x 256 mipmapped picture
//   big        the same from a 4097 x 4096 picture (one of the viewer's pieces)
//   pot        the same from a 4096 x 4096 picture
//   tiles      the 4097 x 4096 picture as 1024 x 1024 tiles, each a texture with its mipmaps
// All at the viewer's texels per pixel.
// &filter=trilinear|bilinear|nearest|mipnearest  &blend=1 blends as the viewer does
// &aniso=N  anisotropic filtering
// &attrs=alpha,depth,antialias,preserve  context attributes to turn on (default: none)
import { countFrames, type FrameCount } from './benchFrames'

const VERTEX = `
attribute vec2 aPosition;
uniform vec4 uRect;
varying vec2 vUv;
void main() { vUv = uRect.xy + (aPosition * 0.5 + 0.5) * uRect.zw; gl_Position = vec4(aPosition, 0.0, 1.0); }
`
const TEXTURED = `
precision highp float;
uniform sampler2D uTexture;
varying vec2 vUv;
void main() { gl_FragColor = texture2D(uTexture, vUv); }
`
const FLAT = `
precision mediump float;
void main() { gl_FragColor = vec4(0.3, 0.5, 0.7, 1.0); }
`
// The viewer's centre samples about 2.2 texels a pixel across an 8192-wide picture in a
// 1280-wide window (121 degrees of 360) and 2.8 down its 4096 rows (90 degrees of 180).
const SPAN = [121 / 180, 90 / 180]
const PIECE = [4097, 4096]
const TILE = 1024

type Filter = 'trilinear' | 'bilinear' | 'nearest' | 'mipnearest'

function program(gl: WebGLRenderingContext, fragment: string): WebGLProgram {
  const p = gl.createProgram()!
  for (const [type, text] of [
    [gl.VERTEX_SHADER, VERTEX],
    [gl.FRAGMENT_SHADER, fragment],
  ] as const) {
    const s = gl.createShader(type)!
    gl.shaderSource(s, text)
    gl.compileShader(s)
    gl.attachShader(p, s)
  }
  gl.bindAttribLocation(p, 0, 'aPosition')
  gl.linkProgram(p)
  return p
}

function gridPicture(width: number, height: number, x0 = 0, y0 = 0): HTMLCanvasElement {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const c = canvas.getContext('2d')!
  // cells of 64 texels with a gradient, so that neighbouring texels differ as in a photo
  for (let y = 0; y < height; y += 64)
    for (let x = 0; x < width; x += 64) {
      const gx = (x + x0) / 64
      const gy = (y + y0) / 64
      c.fillStyle = `rgb(${(gx * 37) % 256},${(gy * 53) % 256},${((gx + gy) % 2) * 160 + 40})`
      c.fillRect(x, y, 64, 64)
    }
  return canvas
}

interface Sampling {
  filter: Filter
  anisotropy: number
  repeat?: boolean
}

function texture(gl: WebGLRenderingContext, picture: HTMLCanvasElement, sampling: Sampling): WebGLTexture {
  const { filter, anisotropy, repeat } = sampling
  const t = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_2D, t)
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture)
  gl.generateMipmap(gl.TEXTURE_2D)
  const min = {
    trilinear: gl.LINEAR_MIPMAP_LINEAR,
    bilinear: gl.LINEAR,
    nearest: gl.NEAREST,
    mipnearest: gl.LINEAR_MIPMAP_NEAREST,
  }[filter]
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, min)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter === 'nearest' ? gl.NEAREST : gl.LINEAR)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE)
  const ext = gl.getExtension('EXT_texture_filter_anisotropic')
  if (ext && anisotropy > 1) gl.texParameterf(gl.TEXTURE_2D, ext.TEXTURE_MAX_ANISOTROPY_EXT, anisotropy)
  return t
}

interface Piece {
  texture: WebGLTexture
  /** Its part of the window in clip space: x, y, width, height. */
  clip: [number, number, number, number]
  /** Its texture coordinates over that part. */
  rect: [number, number, number, number]
}

/** The pieces a probe draws each frame, turned by `turn` (in widths of the picture). */
function layout(gl: WebGLRenderingContext, probe: string, sampling: Sampling): (turn: number) => Piece[] {
  const whole = (t: WebGLTexture, scale: number[]) => (turn: number) => [
    { texture: t, clip: [-1, -1, 2, 2], rect: [turn % 0.3, 0.25, SPAN[0] * scale[0], SPAN[1] * scale[1]] } as Piece,
  ]
  if (probe === 'small')
    return whole(texture(gl, gridPicture(256, 256), { ...sampling, repeat: true }), [PIECE[0] / 256, PIECE[1] / 256])
  if (probe === 'big' || probe === 'pot') {
    const side = probe === 'pot' ? PIECE[1] : PIECE[0]
    return whole(texture(gl, gridPicture(side, PIECE[1]), sampling), [1, 1])
  }
  // tiles: the window shows a span of the picture; each tile draws the part of it that falls there
  const tiles: { x: number; y: number; texture: WebGLTexture }[] = []
  for (let y = 0; y < PIECE[1]; y += TILE)
    for (let x = 0; x < PIECE[0] - 1; x += TILE)
      tiles.push({ x, y, texture: texture(gl, gridPicture(TILE, TILE, x, y), sampling) })
  return (turn) => {
    const u0 = (turn % 0.3) * PIECE[0]
    const v0 = 0.25 * PIECE[1]
    const [uw, vh] = [SPAN[0] * PIECE[0], SPAN[1] * PIECE[1]]
    const pieces: Piece[] = []
    for (const t of tiles) {
      const left = Math.max(u0, t.x)
      const right = Math.min(u0 + uw, t.x + TILE)
      const top = Math.max(v0, t.y)
      const bottom = Math.min(v0 + vh, t.y + TILE)
      if (right <= left || bottom <= top) continue
      const cx = -1 + (2 * (left - u0)) / uw
      const cy = -1 + (2 * (top - v0)) / vh
      pieces.push({
        texture: t.texture,
        clip: [cx, cy, (2 * (right - left)) / uw, (2 * (bottom - top)) / vh],
        rect: [(left - t.x) / TILE, (top - t.y) / TILE, (right - left) / TILE, (bottom - top) / TILE],
      })
    }
    return pieces
  }
}

export async function probeLoop(seconds: number, params: URLSearchParams, stage: HTMLElement): Promise<FrameCount> {
  const probe = params.get('probe') ?? 'clear'
  const attrs = (params.get('attrs') ?? '').split(',')
  const sampling = {
    filter: (params.get('filter') ?? 'trilinear') as Filter,
    anisotropy: Number(params.get('aniso') ?? 1),
  }
  const canvas = document.createElement('canvas')
  canvas.style.cssText = 'position:fixed;inset:0;width:100%;height:100%'
  stage.appendChild(canvas)
  canvas.width = innerWidth
  canvas.height = innerHeight
  const options: WebGLContextAttributes = {
    alpha: attrs.includes('alpha'),
    depth: attrs.includes('depth'),
    stencil: false,
    antialias: attrs.includes('antialias'),
    preserveDrawingBuffer: attrs.includes('preserve'),
  }
  const gl = (canvas.getContext('webgl2', options) ?? canvas.getContext('webgl', options)) as WebGLRenderingContext
  const quad = gl.createBuffer()
  gl.bindBuffer(gl.ARRAY_BUFFER, quad)
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW)
  gl.enableVertexAttribArray(0)
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 8, 0)
  const textured = probe !== 'clear' && probe !== 'fill'
  const p = program(gl, textured ? TEXTURED : FLAT)
  gl.useProgram(p)
  const rect = gl.getUniformLocation(p, 'uRect')
  const pieces = textured ? layout(gl, probe, sampling) : () => []
  if (params.get('blend') === '1') {
    gl.enable(gl.BLEND)
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA)
  }
  // a piece narrower than the window is drawn through the viewport
  const draw = (turn: number) => {
    gl.clearColor(0, 0, 0, 1)
    gl.clear(gl.COLOR_BUFFER_BIT)
    if (probe === 'fill') {
      gl.uniform4f(rect, 0, 0, 1, 1)
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    }
    for (const piece of pieces(turn)) {
      const [cx, cy, cw, ch] = piece.clip
      const [w, h] = [canvas.width, canvas.height]
      gl.viewport(((cx + 1) / 2) * w, ((cy + 1) / 2) * h, (cw / 2) * w, (ch / 2) * h)
      gl.bindTexture(gl.TEXTURE_2D, piece.texture)
      gl.uniform4f(rect, piece.rect[0], piece.rect[1], piece.rect[2], piece.rect[3])
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    }
    gl.viewport(0, 0, canvas.width, canvas.height)
  }
  let frames = 0
  return new Promise((resolve) => {
    const count = countFrames(seconds, resolve)
    const loop = (t: number) => {
      draw((frames++ * 0.75) / 360)
      if (count(t)) requestAnimationFrame(loop)
    }
    requestAnimationFrame(loop)
  })
}
