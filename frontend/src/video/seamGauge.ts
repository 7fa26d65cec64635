// Draws the seam's measuring picture on the graphics processor (both lenses' brightness at every
// trial distance in a thin band around the seam ring) and reads it back, at once or without
// waiting for the copy where the context offers fence syncs.
import { HIGHP, LENS_GLSL } from './fisheyeShaders'
import { setFisheyeUniforms } from './fisheyeUniforms'
import { createProgram, type GL, type ProgramRecord, type TextureRecord } from '../engine/gl'
import type { LensDraw, Mat3 } from './calibration'
import {
  SEAM_ACROSS_DEGREES,
  SEAM_INVERSE_DISTANCES,
  SEAM_PICTURE_HEIGHT,
  SEAM_PICTURE_WIDTH,
  SEAM_TRIAL_ROWS,
  seamReading,
  type SeamReading,
} from './seam'

/** The lenses to measure and the textures that hold their pictures now. */
export interface SeamLenses {
  lenses: LensDraw[]
  textures: TextureRecord[]
}

const VERTEX = `
attribute vec2 aPosition;
void main() { gl_Position = vec4(aPosition, 0.0, 1.0); }`

const FRAGMENT = `
${HIGHP}
${LENS_GLSL}
uniform mat3 uAxes;
uniform float uTrials[${SEAM_INVERSE_DISTANCES.length}];
float brightness(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  float row = floor(gl_FragCoord.y);
  float trial = floor(row / ${SEAM_TRIAL_ROWS}.0);
  float inv = 0.0;
  for (int i = 0; i < ${SEAM_INVERSE_DISTANCES.length}; i++) if (float(i) == trial) inv = uTrials[i];
  float u = gl_FragCoord.x / ${SEAM_PICTURE_WIDTH}.0;
  float v = (row - trial * ${SEAM_TRIAL_ROWS}.0 + 0.5) / ${SEAM_TRIAL_ROWS}.0;
  float around = (2.0 * u - 1.0) * 3.141592653589793;
  float across = radians((2.0 * v - 1.0) * ${SEAM_ACROSS_DEGREES});
  vec3 s = vec3(cos(across) * cos(around), cos(across) * sin(around), sin(across));
  vec3 dir = uAxes * s;
  vec4 h0 = lensHit(dir, inv, uTurn[0], uPlace[0], uFocal[0], uRadial[0], uRadialHigh[0], uTangential[0], uPrism[0], uLimit[0]);
  vec4 h1 = lensHit(dir, inv, uTurn[1], uPlace[1], uFocal[1], uRadial[1], uRadialHigh[1], uTangential[1], uPrism[1], uLimit[1]);
  vec3 c0 = texture2D(uLens0, uRect[0].xy + clamp(h0.xy, 0.0, 1.0) * uRect[0].zw).rgb;
  vec3 c1 = texture2D(uLens1, uRect[1].xy + clamp(h1.xy, 0.0, 1.0) * uRect[1].zw).rgb;
  gl_FragColor = vec4(brightness(c0), brightness(c1), h0.w * h1.w, 1.0);
}`

const UNIFORMS = [
  'uLens0',
  'uLens1',
  'uTurn',
  'uPlace',
  'uFocal',
  'uRadial',
  'uRadialHigh',
  'uTangential',
  'uPrism',
  'uRect',
  'uLimit',
  'uAxes',
  'uTrials',
] as const

const CANT_READ = '[lumivora-engine] the seam can’t be read here'
const BYTES = SEAM_PICTURE_WIDTH * SEAM_PICTURE_HEIGHT * 4

const isWebgl2 = (gl: GL): gl is WebGL2RenderingContext =>
  typeof WebGL2RenderingContext !== 'undefined' && gl instanceof WebGL2RenderingContext

export class SeamGauge {
  /** The context can copy the picture out without waiting (fence syncs and pixel-pack buffers). */
  readonly asynchronous: boolean
  private readonly program: ProgramRecord
  private readonly target: WebGLTexture
  private readonly framebuffer: WebGLFramebuffer
  private readonly triangle: WebGLBuffer
  private readonly pack: WebGLBuffer | null
  private sync: WebGLSync | null = null
  private disposed = false

  constructor(private readonly gl: GL) {
    this.program = createProgram(gl, VERTEX, FRAGMENT, ['aPosition'], UNIFORMS)
    this.target = gl.createTexture()!
    gl.bindTexture(gl.TEXTURE_2D, this.target)
    gl.texImage2D(
      gl.TEXTURE_2D,
      0,
      gl.RGBA,
      SEAM_PICTURE_WIDTH,
      SEAM_PICTURE_HEIGHT,
      0,
      gl.RGBA,
      gl.UNSIGNED_BYTE,
      null,
    )
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
    this.framebuffer = gl.createFramebuffer()!
    const previous = gl.getParameter(gl.FRAMEBUFFER_BINDING) as WebGLFramebuffer | null
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.framebuffer)
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, this.target, 0)
    const complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE
    gl.bindFramebuffer(gl.FRAMEBUFFER, previous)
    this.triangle = gl.createBuffer()!
    gl.bindBuffer(gl.ARRAY_BUFFER, this.triangle)
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW)
    this.pack = isWebgl2(gl) ? gl.createBuffer() : null
    if (this.pack && isWebgl2(gl)) {
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.pack)
      gl.bufferData(gl.PIXEL_PACK_BUFFER, BYTES, gl.STREAM_READ)
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null)
    }
    this.asynchronous = !!this.pack
    if (!complete) {
      this.dispose()
      throw new Error(CANT_READ)
    }
  }

  /** Draws and reads the measuring picture at once. */
  read(lenses: SeamLenses, axes: Mat3): SeamReading {
    this.cancel()
    const pixels = new Uint8Array(BYTES)
    this.drawn(lenses, axes, () =>
      this.gl.readPixels(0, 0, SEAM_PICTURE_WIDTH, SEAM_PICTURE_HEIGHT, this.gl.RGBA, this.gl.UNSIGNED_BYTE, pixels),
    )
    return seamReading(pixels)
  }

  /** Draws the measuring picture and starts copying it out; true when the copy began. */
  start(lenses: SeamLenses, axes: Mat3): boolean {
    const gl = this.gl
    if (!this.asynchronous || !isWebgl2(gl) || !this.pack) return false
    this.cancel()
    this.drawn(lenses, axes, () => {
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.pack)
      gl.readPixels(0, 0, SEAM_PICTURE_WIDTH, SEAM_PICTURE_HEIGHT, gl.RGBA, gl.UNSIGNED_BYTE, 0)
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null)
    })
    this.sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0)
    gl.flush()
    return !!this.sync
  }

  /** Whether a copy started by `start` is still out. */
  get pending(): boolean {
    return !!this.sync
  }

  /** The reading of the started copy once it is done; null while it is not (or its wait failed). */
  finish(): SeamReading | null {
    const gl = this.gl
    if (!this.sync || !isWebgl2(gl) || !this.pack) return null
    const state = gl.clientWaitSync(this.sync, 0, 0)
    if (state === gl.TIMEOUT_EXPIRED) return null
    this.cancel()
    if (state === gl.WAIT_FAILED) return null
    const pixels = new Uint8Array(BYTES)
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.pack)
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, pixels)
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null)
    return seamReading(pixels)
  }

  cancel(): void {
    if (this.sync && isWebgl2(this.gl)) this.gl.deleteSync(this.sync)
    this.sync = null
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.cancel()
    const gl = this.gl
    gl.deleteProgram(this.program.program)
    gl.deleteTexture(this.target)
    gl.deleteFramebuffer(this.framebuffer)
    gl.deleteBuffer(this.triangle)
    if (this.pack) gl.deleteBuffer(this.pack)
  }

  /** Draws into the measuring picture, runs `copy` on it, and puts the drawing state back. */
  private drawn(lenses: SeamLenses, axes: Mat3, copy: () => void): void {
    const gl = this.gl
    const saved = {
      framebuffer: gl.getParameter(gl.FRAMEBUFFER_BINDING) as WebGLFramebuffer | null,
      viewport: gl.getParameter(gl.VIEWPORT) as Int32Array,
      program: gl.getParameter(gl.CURRENT_PROGRAM) as WebGLProgram | null,
      buffer: gl.getParameter(gl.ARRAY_BUFFER_BINDING) as WebGLBuffer | null,
      scissor: gl.isEnabled(gl.SCISSOR_TEST),
      depth: gl.isEnabled(gl.DEPTH_TEST),
      cull: gl.isEnabled(gl.CULL_FACE),
      blend: gl.isEnabled(gl.BLEND),
    }
    const flags = [gl.SCISSOR_TEST, gl.DEPTH_TEST, gl.CULL_FACE, gl.BLEND]
    try {
      for (const flag of flags) gl.disable(flag)
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.framebuffer)
      gl.viewport(0, 0, SEAM_PICTURE_WIDTH, SEAM_PICTURE_HEIGHT)
      gl.useProgram(this.program.program)
      setFisheyeUniforms(gl, this.program, {
        lenses: lenses.lenses,
        textures: lenses.textures,
        band: { inner: 0, outer: 0 },
        turn: null,
        inverseBase: 0,
        seam: null,
        alpha: 1,
      })
      // Row-major axes read column-major: the program's matrix is their transpose, taking ring
      // coordinates back to directions.
      gl.uniformMatrix3fv(this.program.uniforms.uAxes, false, new Float32Array(axes))
      gl.uniform1fv(this.program.uniforms.uTrials, new Float32Array(SEAM_INVERSE_DISTANCES))
      gl.bindBuffer(gl.ARRAY_BUFFER, this.triangle)
      gl.enableVertexAttribArray(0)
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0)
      gl.drawArrays(gl.TRIANGLES, 0, 3)
      copy()
    } finally {
      gl.bindFramebuffer(gl.FRAMEBUFFER, saved.framebuffer)
      gl.viewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3])
      gl.useProgram(saved.program)
      gl.bindBuffer(gl.ARRAY_BUFFER, saved.buffer)
      const was = [saved.scissor, saved.depth, saved.cull, saved.blend]
      flags.forEach((flag, i) => (was[i] ? gl.enable(flag) : gl.disable(flag)))
    }
  }
}

/** An empty texture with linear filtering, clamped down and, unless `repeatAcross`, across. */
export function linearTexture(gl: GL, repeatAcross = false): WebGLTexture {
  const texture = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, repeatAcross ? gl.REPEAT : gl.CLAMP_TO_EDGE)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
  return texture
}

/** The seam's 32 × 1 texture: linear across and repeating round the ring, clamped down. */
export function createSeamTexture(gl: GL): WebGLTexture {
  const texture = linearTexture(gl, true)
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 32, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)
  return texture
}

export function writeSeamTexture(gl: GL, texture: WebGLTexture, texels: Uint8Array): void {
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false)
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 32, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, texels)
}
