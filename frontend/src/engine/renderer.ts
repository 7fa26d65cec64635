// Owns the engine's WebGL context and draws everything through the shared projection.
import { cubeFaceUniforms, type ProjectionUniforms } from './camera'
import {
  createGlContext,
  createProgram,
  type GL,
  type GlCaps,
  type MeshRecord,
  type ProgramRecord,
  type TextureRecord,
} from './gl'
import type { ScreenRect } from './hotspotBounds'
import { drawLineParts, drawMesh, drawSeenBlocks } from './meshDrawing'
import { Multisample } from './multisample'
import {
  bindQuad,
  buildPrograms,
  buildQuad,
  PROJECTION_SET,
  setUniform,
  uploadProjection,
  type ProgramSet,
  type UniformValue,
} from './rendererPrograms'
import * as targets from './renderTargets'
import type { CubeTarget, RenderTarget } from './renderTargets'
import * as S from './shaders'
import { readsAsProbe, testTexture } from './texelProbe'
import type { BlendDraw, Rgba } from './transitions'

export type { CubeTarget, RenderTarget } from './renderTargets'
export type { UniformValue } from './rendererPrograms'

const NO_DEPTH: [number, number] = [0, 0]
const LOG_DEPTH: [number, number] = [Math.log(1), 1 / (Math.log(1e6) - Math.log(1))]

export class Renderer {
  readonly gl: GL
  readonly caps: GlCaps
  readonly canvas: HTMLCanvasElement
  width = 1
  height = 1
  pixelRatio = 1
  viewport = { width: 1, height: 1 }
  projection: ProjectionUniforms | null = null
  filter: { fragment: string; program: ProgramRecord; locations: Map<string, WebGLUniformLocation | null> } | null =
    null
  readonly spherePrograms = new Map<string, ProgramRecord>()
  private programs: ProgramSet
  private projectionVersion = 0
  private uploaded = new Map<ProgramRecord, number>()
  private current: ProgramRecord | null = null
  private depthOverride: [number, number] | null = null
  /** The framebuffer the last begin() bound (null: the canvas). */
  private bound: WebGLFramebuffer | null = null
  /** Framebuffers cleared by begin() whose depth is still to be cleared. */
  private readonly staleDepth = new Set<WebGLFramebuffer | null>()
  private quad: WebGLBuffer
  /** The canvas-sized multisampled buffer, made on the first frame that smooths edges. */
  private multisample: Multisample | null = null
  /** Drawing goes to the multisampled buffer until endSmoothing() lays it on the canvas. */
  private smoothing = false
  private disposed = false

  constructor(canvas: HTMLCanvasElement, options: { antialias?: boolean; preserveDrawingBuffer?: boolean } = {}) {
    const context = createGlContext(canvas, options)
    if (!context) throw new Error('WebGL is not available')
    this.canvas = canvas
    this.gl = context.gl
    this.caps = context.caps
    this.programs = buildPrograms(this.gl)
    this.quad = buildQuad(this.gl)
  }

  /**
   * After a lost context comes back every GL object is gone: rebuild the programs, the quad and
   * the filter; sphere programs are rebuilt on their next use.
   */
  restoreContext(): void {
    // extensions are per context, so the ones the capabilities rely on are asked for again
    const gl = this.gl
    if (!this.caps.webgl2) gl.getExtension('OES_element_index_uint')
    if (this.caps.anisotropyExt)
      gl.getExtension('EXT_texture_filter_anisotropic') ?? gl.getExtension('WEBKIT_EXT_texture_filter_anisotropic')
    this.resetState()
    this.staleDepth.clear()
    // its buffers went with the context
    this.multisample = null
    this.smoothing = false
    this.spherePrograms.clear()
    this.programs = buildPrograms(gl)
    this.quad = buildQuad(gl)
    const fragment = this.filter?.fragment ?? null
    this.filter = null
    if (fragment !== null) this.setFilter(fragment)
    this.viewport = { width: 1, height: 1 }
  }

  setSize(width: number, height: number, ratio: number): void {
    this.width = Math.max(1, width)
    this.height = Math.max(1, height)
    this.pixelRatio = ratio
    const limit = this.caps.maxTextureSize
    const w = Math.min(limit, Math.max(1, Math.round(this.width * ratio)))
    const h = Math.min(limit, Math.max(1, Math.round(this.height * ratio)))
    if (this.canvas.width !== w) this.canvas.width = w
    if (this.canvas.height !== h) this.canvas.height = h
  }

  /**
   * Binds a target (null: the canvas) and clears it. `smooth` draws a canvas frame into the
   * multisampled buffer instead, for frames with edges of their own; endSmoothing() shows it.
   */
  begin(projection: ProjectionUniforms, target: RenderTarget | null = null, clear = true, smooth = false): void {
    const gl = this.gl
    const multisample = smooth && !target ? this.canvasMultisample() : null
    this.smoothing = !!multisample
    this.bound = multisample?.framebuffer ?? target?.framebuffer ?? null
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.bound)
    const width = target ? target.width : gl.drawingBufferWidth
    const height = target ? target.height : gl.drawingBufferHeight
    if (target && target.x !== undefined) {
      gl.viewport(target.x, target.y ?? 0, width, height)
      gl.scissor(target.x, target.y ?? 0, width, height)
      gl.enable(gl.SCISSOR_TEST)
    } else {
      gl.viewport(0, 0, width, height)
      gl.disable(gl.SCISSOR_TEST)
    }
    this.viewport = { width, height }
    if (clear) {
      gl.clearColor(0, 0, 0, 1)
      gl.clear(gl.COLOR_BUFFER_BIT)
      // most frames never test depth: its buffer is cleared on the first draw that does
      this.staleDepth.add(this.bound)
    }
    gl.disable(gl.DEPTH_TEST)
    gl.disable(gl.CULL_FACE)
    gl.enable(gl.BLEND)
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA)
    this.setProjection(projection)
  }

  /** The multisampled buffer of the canvas's size, or null where the context smooths none. */
  private canvasMultisample(): Multisample | null {
    const samples = this.caps.smoothSamples
    if (!samples) return null
    const gl = this.gl as WebGL2RenderingContext
    const [width, height] = [gl.drawingBufferWidth, gl.drawingBufferHeight]
    const made = this.multisample
    if (made && made.width === width && made.height === height) return made
    made?.dispose()
    this.multisample = null
    try {
      this.multisample = new Multisample(gl, width, height, samples)
    } catch (error) {
      console.warn('[lumivora-engine] edges are drawn unsmoothed:', String((error as Error)?.message ?? error))
      this.caps.smoothSamples = 0
    }
    return this.multisample
  }

  /**
   * Opens a clear multisampled layer over the canvas frame for drawings with edges of their own
   * (hotspots), limited to a stage rectangle (CSS pixels; null: all of it); false where there is
   * none to open, and drawing goes on where it was.
   */
  beginOverlay(area: ScreenRect | null = null): boolean {
    if (this.bound !== null || this.smoothing) return false
    const multisample = this.canvasMultisample()
    if (!multisample) return false
    const gl = this.gl
    gl.bindFramebuffer(gl.FRAMEBUFFER, multisample.framebuffer)
    // the scissor holds the clear, the drawings, the resolve and the laying over to the area
    if (area) {
      const ratio = gl.drawingBufferWidth / this.width
      const left = Math.floor(area.left * ratio)
      const bottom = Math.max(0, Math.floor(gl.drawingBufferHeight - area.bottom * ratio))
      gl.scissor(
        left,
        bottom,
        Math.ceil(area.right * ratio) - left,
        Math.ceil(gl.drawingBufferHeight - area.top * ratio) - bottom,
      )
      gl.enable(gl.SCISSOR_TEST)
    }
    gl.clearColor(0, 0, 0, 0)
    gl.clear(gl.COLOR_BUFFER_BIT)
    this.bound = multisample.framebuffer
    this.staleDepth.add(this.bound)
    this.smoothing = true
    return true
  }

  /**
   * Averages the samples of the open layer or frame and lays them over the canvas; colours are
   * premultiplied, so a layer over the picture gives what drawing onto it would.
   */
  endSmoothing(): void {
    if (!this.smoothing || !this.multisample) return
    this.smoothing = false
    const gl = this.gl
    const layer = this.multisample.resolveToLayer()
    gl.bindFramebuffer(gl.FRAMEBUFFER, null)
    this.bound = null
    const p = this.programs.layer
    this.use(p)
    this.bindTexture(0, layer.texture, p.uniforms.uTexture)
    bindQuad(this.gl, this.quad)
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    gl.disable(gl.SCISSOR_TEST)
  }

  setProjection(p: ProjectionUniforms): void {
    this.projection = p
    this.projectionVersion++
  }

  use(program: ProgramRecord): void {
    const gl = this.gl
    if (this.current !== program) {
      gl.useProgram(program.program)
      this.current = program
    }
    const u = program.uniforms
    if (!u.uRotation || !this.projection) return
    if (this.uploaded.get(program) === this.projectionVersion && !this.depthOverride) return
    uploadProjection(gl, u, this.projection, this.depthOverride ?? NO_DEPTH)
    this.uploaded.set(program, this.projectionVersion)
  }

  resetState(): void {
    this.current = null
    this.uploaded.clear()
  }

  private bindTexture(unit: number, texture: WebGLTexture, location: WebGLUniformLocation | null, cube = false): void {
    const gl = this.gl
    gl.activeTexture(gl.TEXTURE0 + unit)
    gl.bindTexture(cube ? gl.TEXTURE_CUBE_MAP : gl.TEXTURE_2D, texture)
    gl.uniform1i(location, unit)
  }

  drawTextured(mesh: MeshRecord, texture: TextureRecord, alpha = 1, uvRect: ArrayLike<number> = [0, 0, 1, 1]): void {
    if (!(alpha > 0)) return
    const p = this.programs.textured
    this.use(p)
    this.bindTexture(0, texture.texture, p.uniforms.uTexture)
    this.gl.uniform1f(p.uniforms.uAlpha, alpha)
    this.gl.uniform4f(p.uniforms.uUvRect, uvRect[0], uvRect[1], uvRect[2], uvRect[3])
    drawMesh(this.gl, mesh, 2)
  }

  /** An equirectangular piece made by sphereMesh.ts. */
  drawEquirect(mesh: MeshRecord, texture: TextureRecord, alpha = 1): void {
    if (!(alpha > 0)) return
    // A plain perspective (d = 0) from the centre keeps straight edges straight and clips
    // exactly: it may draw the coarser index set, and every fragment lies inside the stage's
    // corners, where the per-fragment cull could never discard one.
    const eye = this.projection?.eye
    const plain = this.projection?.d === 0 && !!eye && !eye[0] && !eye[1] && !eye[2]
    const p = plain ? this.programs.equirectUnculled : this.programs.equirect
    this.use(p)
    this.bindTexture(0, texture.texture, p.uniforms.uTexture)
    this.gl.uniform1f(p.uniforms.uAlpha, alpha)
    drawSeenBlocks(this.gl, this.caps, this.projection, mesh, texture, 3, plain)
  }

  drawColor(mesh: MeshRecord, rgba: Rgba): void {
    if (!(rgba[3] > 0)) return
    const p = this.programs.color
    this.use(p)
    const [r, g, b, a] = rgba
    this.gl.uniform4f(p.uniforms.uColor, r * a, g * a, b * a, a)
    drawMesh(this.gl, mesh, 0)
  }

  drawLines(mesh: MeshRecord, rgba: Rgba, widthPx: number): void {
    if (!(widthPx > 0) || !(rgba[3] > 0)) return
    const gl = this.gl
    const p = this.programs.line
    this.use(p)
    const [r, g, b, a] = rgba
    gl.uniform4f(p.uniforms.uColor, r * a, g * a, b * a, a)
    gl.uniform2f(p.uniforms.uViewport, this.viewport.width, this.viewport.height)
    gl.uniform1f(p.uniforms.uWidth, widthPx * (this.viewport.width / this.width))
    drawLineParts(gl, mesh)
  }

  drawEnvironment(mesh: MeshRecord, cube: CubeTarget, alpha = 1): void {
    if (!(alpha > 0)) return
    const gl = this.gl
    const p = this.programs.env
    this.depthOverride = LOG_DEPTH
    this.use(p)
    this.depthOverride = null
    this.bindTexture(0, cube.texture, p.uniforms.uEnvironment, true)
    gl.uniform1f(p.uniforms.uAlpha, alpha)
    if (this.staleDepth.has(this.bound)) this.clearDepth()
    gl.enable(gl.DEPTH_TEST)
    gl.depthFunc(gl.LEQUAL)
    drawMesh(this.gl, mesh, 0)
    gl.disable(gl.DEPTH_TEST)
    // The next use of this program must upload uDepth = (0, 0) again.
    this.uploaded.delete(p)
  }

  private withAdditive(additive: boolean, draw: () => void): void {
    const gl = this.gl
    if (additive) gl.blendFunc(gl.ONE, gl.ONE)
    draw()
    if (additive) gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA)
  }

  drawTransition(
    draw:
      | Extract<BlendDraw<TextureRecord>, { kind: 'snapshot' }>
      | {
          texture: TextureRecord
          alpha: number
          mode?: number
          params?: ArrayLike<number>
          color?: ArrayLike<number>
          zoom?: number
        },
    additive = false,
  ): void {
    if (!(draw.alpha > 0)) return
    const gl = this.gl
    const p = this.programs.transition
    this.use(p)
    const params = draw.params ?? [0, 0, 0, 0]
    const color = draw.color ?? [0, 0, 0, 1]
    this.bindTexture(0, draw.texture.texture, p.uniforms.uTexture)
    gl.uniform1f(p.uniforms.uAlpha, draw.alpha)
    gl.uniform1f(p.uniforms.uMode, draw.mode ?? 0)
    gl.uniform4f(p.uniforms.uParams, params[0], params[1], params[2], params[3])
    gl.uniform4f(p.uniforms.uColor, color[0], color[1], color[2], color[3] ?? 1)
    gl.uniform2f(p.uniforms.uAspect, this.viewport.width / this.viewport.height, 1)
    gl.uniform1f(p.uniforms.uZoom, draw.zoom ?? 1)
    bindQuad(this.gl, this.quad)
    this.withAdditive(additive, () => gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4))
  }

  drawFill(rgba: Rgba, additive = false): void {
    const [r, g, b, a] = rgba
    if (!(a > 0)) return
    const gl = this.gl
    const p = this.programs.fill
    this.use(p)
    if (additive) gl.uniform4f(p.uniforms.uColor, r * a, g * a, b * a, 0)
    else gl.uniform4f(p.uniforms.uColor, r * a, g * a, b * a, a)
    bindQuad(this.gl, this.quad)
    this.withAdditive(additive, () => gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4))
  }

  /** Runs a blend's passes in order over what was drawn. */
  drawBlend(draws: BlendDraw<TextureRecord>[]): void {
    for (const d of draws) {
      if (d.kind === 'fill') this.drawFill(d.color, d.additive)
      else this.drawTransition(d, d.additive)
    }
  }

  sphereProgram(key: string, fragment: string, uniformNames: readonly string[]): ProgramRecord {
    let program = this.spherePrograms.get(key)
    if (!program) {
      program = createProgram(
        this.gl,
        S.DIRECTION_VERTEX,
        fragment,
        ['aPosition'],
        [...PROJECTION_SET, ...uniformNames],
      )
      this.spherePrograms.set(key, program)
    }
    return program
  }

  drawSphere(
    mesh: MeshRecord,
    program: ProgramRecord,
    uniforms: Record<string, UniformValue>,
    textures: Record<string, WebGLTexture | TextureRecord> = {},
  ): void {
    this.use(program)
    let unit = 0
    for (const [name, texture] of Object.entries(textures)) {
      const location = program.uniforms[name]
      if (location === undefined) continue
      const t = (texture as TextureRecord).texture ?? (texture as WebGLTexture)
      this.bindTexture(unit++, t, location)
    }
    for (const [name, value] of Object.entries(uniforms)) {
      const location = program.uniforms[name]
      if (location) setUniform(this.gl, location, value)
    }
    drawMesh(this.gl, mesh, 0)
  }

  setFilter(fragment: string | null): void {
    if (fragment !== null && this.filter?.fragment === fragment) return
    if (this.filter) {
      if (this.current === this.filter.program) this.current = null
      this.gl.deleteProgram(this.filter.program.program)
      this.filter = null
    }
    if (fragment === null) return
    const program = createProgram(this.gl, S.FILTER_VERTEX, fragment, ['aPosition', 'aUv'], ['sm', 'sz'])
    this.filter = { fragment, program, locations: new Map() }
  }

  drawFilter(texture: TextureRecord, uniforms: Record<string, UniformValue> = {}): void {
    const filter = this.filter
    if (!filter) return
    const gl = this.gl
    gl.disable(gl.BLEND)
    this.use(filter.program)
    this.bindTexture(0, texture.texture, filter.program.uniforms.sm)
    gl.uniform2f(filter.program.uniforms.sz, texture.width, texture.height)
    for (const [name, value] of Object.entries(uniforms)) {
      if (!filter.locations.has(name)) filter.locations.set(name, gl.getUniformLocation(filter.program.program, name))
      const location = filter.locations.get(name)
      if (!location) continue
      if (typeof value === 'number') gl.uniform1f(location, value)
      else setUniform(gl, location, Array.from(value, Number).slice(0, 4))
    }
    bindQuad(this.gl, this.quad)
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    gl.enable(gl.BLEND)
  }

  createTarget(width: number, height: number): RenderTarget {
    return targets.createTarget(this.gl, width, height)
  }

  deleteTarget(target: RenderTarget | null | undefined, keepTexture = false): void {
    if (!target) return
    this.staleDepth.delete(target.framebuffer)
    targets.deleteTarget(this.gl, target, keepTexture)
  }

  /** RGBA bytes of a target with the top row first. */
  readTarget(target: RenderTarget): Uint8ClampedArray<ArrayBuffer> {
    return targets.readTarget(this.gl, target)
  }

  /**
   * Whether a texture still samples as the picture it was made from: its probe's texels drawn
   * into a small target and read back (a made-up texel where it has none). A software driver short
   * of memory can keep clearing while every texture samples black, with no error and no lost
   * context. A one-off read of a few pixels: for once after an upload, never for every frame.
   */
  samplesTextures(texture: TextureRecord | null = null): boolean {
    const gl = this.gl
    if (gl.isContextLost()) return true
    const own = texture?.probe ? null : testTexture(gl)
    const record = own ?? texture!
    const probe = record.probe!
    const count = probe.points.length
    let target: RenderTarget | null = null
    try {
      target = this.createTarget(count, 1)
      gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
      gl.disable(gl.BLEND)
      gl.enable(gl.SCISSOR_TEST)
      const p = this.programs.texel
      this.use(p)
      this.bindTexture(0, record.texture, p.uniforms.uTexture)
      bindQuad(this.gl, this.quad)
      probe.points.forEach(([u, v], i) => {
        gl.viewport(i, 0, 1, 1)
        gl.scissor(i, 0, 1, 1)
        gl.uniform2f(p.uniforms.uPoint, u, v)
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
      })
      const read = new Uint8Array(count * 4)
      gl.readPixels(0, 0, count, 1, gl.RGBA, gl.UNSIGNED_BYTE, read)
      return readsAsProbe(read, probe, !!own)
    } catch {
      return true
    } finally {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null)
      gl.disable(gl.SCISSOR_TEST)
      gl.enable(gl.BLEND)
      this.deleteTarget(target)
      if (own) gl.deleteTexture(own.texture)
      this.bound = null
      this.viewport = { width: 1, height: 1 }
    }
  }

  createCubeTarget(size: number): CubeTarget {
    return targets.createCubeTarget(this.gl, size)
  }

  renderCube(target: CubeTarget, draw: (projection: ProjectionUniforms) => void): void {
    const gl = this.gl
    gl.disable(gl.SCISSOR_TEST)
    gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, target.depth)
    for (let face = 0; face < 6; face++) {
      gl.framebufferTexture2D(
        gl.FRAMEBUFFER,
        gl.COLOR_ATTACHMENT0,
        gl.TEXTURE_CUBE_MAP_POSITIVE_X + face,
        target.texture,
        0,
      )
      gl.viewport(0, 0, target.size, target.size)
      this.viewport = { width: target.size, height: target.size }
      gl.clearColor(0, 0, 0, 1)
      gl.clearDepth(1)
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT)
      gl.disable(gl.DEPTH_TEST)
      gl.enable(gl.BLEND)
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA)
      const projection = cubeFaceUniforms(face)
      this.setProjection(projection)
      draw(projection)
    }
    gl.bindTexture(gl.TEXTURE_CUBE_MAP, target.texture)
    gl.generateMipmap(gl.TEXTURE_CUBE_MAP)
    gl.bindFramebuffer(gl.FRAMEBUFFER, null)
  }

  deleteCubeTarget(target: CubeTarget | null | undefined): void {
    if (target) targets.deleteCubeTarget(this.gl, target)
  }

  clearDepth(): void {
    this.gl.clearDepth(1)
    this.gl.clear(this.gl.DEPTH_BUFFER_BIT)
    this.staleDepth.delete(this.bound)
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    const gl = this.gl
    for (const p of Object.values(this.programs)) gl.deleteProgram(p.program)
    for (const p of this.spherePrograms.values()) gl.deleteProgram(p.program)
    this.spherePrograms.clear()
    this.setFilter(null)
    this.multisample?.dispose()
    this.multisample = null
    gl.deleteBuffer(this.quad)
    // A context lost on request keeps its drawing buffer until the canvas is collected; a 1 x 1
    // canvas gives those bytes back now.
    this.canvas.width = 1
    this.canvas.height = 1
    gl.getExtension('WEBGL_lose_context')?.loseContext()
  }
}
