// One or two fisheye lens pictures stitched live on the sphere.
import {
  blendBand, FISHEYE_BLEND_DEGREES, FISHEYE_STITCH_DISTANCE, fisheyeLensUniforms, transpose, type LensDraw, type Mat3,
} from '../video/calibration'
import { FISHEYE_FIXED_FRAGMENT, FISHEYE_FRAGMENT, FISHEYE_UNIFORMS } from './fisheye-shaders'
import { createMesh, createProgram, deleteMesh, gridMesh, type GL, type MeshRecord, type ProgramRecord, type TextureRecord } from './gl'
import { isFrameFeed, LiveTexture, type FrameFeed, type LivePicture } from './live-texture'
import { abortError, FULL_SPHERE } from './pictures'
import type { Renderer } from './renderer'
import { PROJECTION_UNIFORM_NAMES } from './camera'
import { DIRECTION_VERTEX } from './shaders'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from './source'
import { videoReady } from './video-sphere-source'
import type { Extent } from './view-state'

export type TurnFunction = (t: number) => Mat3 | null

export interface FisheyeOptions {
  lenses: LensDraw<LivePicture>[]
  blend?: number
  turn?: TurnFunction | null
  stitchDistance?: number | 'measured'
}

/** What one draw of the fisheye program needs beyond the engine's projection. */
export interface FisheyeDrawState {
  lenses: LensDraw[]
  textures: TextureRecord[]
  band: { inner: number; outer: number }
  turn: Mat3 | null
  inverseBase: number
  seam: { texture: WebGLTexture; turn: Float32Array } | null
  alpha: number
}

const PAIR_WAIT_MS = 120
const columnMajor = (m: Mat3) => transpose(m)

export function fisheyeProgram(renderer: Renderer, withSeam: boolean): ProgramRecord {
  const key = withSeam ? 'fisheye-seam' : 'fisheye-fixed'
  let program = renderer.spherePrograms.get(key)
  if (!program) {
    program = createProgram(renderer.gl, DIRECTION_VERTEX, withSeam ? FISHEYE_FRAGMENT : FISHEYE_FIXED_FRAGMENT, ['aPosition'], [
      ...PROJECTION_UNIFORM_NAMES, ...FISHEYE_UNIFORMS,
    ])
    renderer.spherePrograms.set(key, program)
  }
  return program
}

/** Sets the lens, band and seam uniforms of a fisheye program that is in use. */
export function setFisheyeUniforms(gl: GL, program: ProgramRecord, state: FisheyeDrawState, firstUnit = 0): void {
  const u = program.uniforms
  const lens = state.lenses.map((l) => fisheyeLensUniforms(l, state.turn))
  const pair = <T>(pick: (i: number) => T) => [pick(0), pick(Math.min(1, lens.length - 1))]
  const flat = (values: ArrayLike<number>[]) => new Float32Array(values.flatMap((v) => Array.from(v)))
  gl.uniformMatrix3fv(u.uTurn, false, flat(pair((i) => columnMajor(lens[i].turn))))
  gl.uniform3fv(u.uPlace, flat(pair((i) => lens[i].place)))
  gl.uniform4fv(u.uFocal, flat(pair((i) => lens[i].focal)))
  gl.uniform4fv(u.uRadial, flat(pair((i) => lens[i].radial)))
  gl.uniform2fv(u.uRadialHigh, flat(pair((i) => lens[i].radialHigh)))
  gl.uniform4fv(u.uTangential, flat(pair((i) => lens[i].tangential)))
  gl.uniform4fv(u.uPrism, flat(pair((i) => lens[i].prism)))
  gl.uniform4fv(u.uRect, flat(pair((i) => lens[i].rect)))
  gl.uniform1fv(u.uLimit, new Float32Array(pair((i) => lens[i].limit)))
  gl.uniform1f(u.uLensCount, lens.length)
  gl.uniform2f(u.uBand, state.band.inner, state.band.outer)
  gl.uniform1f(u.uAlpha, state.alpha)
  gl.uniform4f(u.uEase, 8, state.inverseBase, Math.sin((12 * Math.PI) / 180), Math.sin((40 * Math.PI) / 180))
  for (let i = 0; i < 2; i++) {
    gl.activeTexture(gl.TEXTURE0 + firstUnit + i)
    gl.bindTexture(gl.TEXTURE_2D, state.textures[Math.min(i, state.textures.length - 1)].texture)
    gl.uniform1i(i === 0 ? u.uLens0 : u.uLens1, firstUnit + i)
  }
  if (state.seam && u.uSeam) {
    gl.activeTexture(gl.TEXTURE0 + firstUnit + 2)
    gl.bindTexture(gl.TEXTURE_2D, state.seam.texture)
    gl.uniform1i(u.uSeam, firstUnit + 2)
    gl.uniformMatrix3fv(u.uSeamTurn, false, state.seam.turn)
  }
}

export function drawSphereMesh(gl: GL, mesh: MeshRecord): void {
  for (const part of mesh.parts) {
    if (!part.count) continue
    gl.bindBuffer(gl.ARRAY_BUFFER, part.vertices)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, mesh.stride * 4, 0)
    gl.disableVertexAttribArray(1)
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, part.indices)
    gl.drawElements(gl.TRIANGLES, part.count, part.indexType === 32 ? gl.UNSIGNED_INT : gl.UNSIGNED_SHORT, 0)
  }
}

function feedReady(feed: FrameFeed, signal: { cancelled: boolean }): Promise<void> {
  return new Promise((resolve, reject) => {
    if (feed.frame) return resolve()
    const off = feed.subscribe(() => {
      if (signal.cancelled) return off(), reject(abortError())
      if (feed.frame) off(), resolve()
    })
  })
}

function pixelsPerRadian(lenses: LensDraw[]): number {
  let best = 0
  for (const l of lenses) {
    const p = l.projection
    const v = p.type === 'equidistant' ? p.f : p.type === 'mei' ? p.fx / (1 + p.xi) : p.fx
    best = Math.max(best, v)
  }
  return best
}

export class FisheyeSource implements PictureSource {
  extent: Extent
  loadState = 1
  progress = 0
  ready: Promise<void>
  onComplete: (() => void) | null = null
  private readonly settle = new Settle()
  private readonly pictures: LiveTexture[]
  private readonly lensPicture: number[]
  private readonly band: { inner: number; outer: number }
  private readonly inverse: number
  private mesh: MeshRecord | null = null
  private lastUpload = 0
  private readonly signal = { cancelled: false }

  constructor(
    private readonly host: SourceHost,
    private readonly options: FisheyeOptions,
  ) {
    const lenses = options.lenses
    if (lenses.length < 1 || lenses.length > 2) throw new Error('A fisheye scene takes one or two lenses')
    this.ready = this.settle.promise
    const distinct: LivePicture[] = []
    this.lensPicture = lenses.map((l) => {
      const at = distinct.indexOf(l.source)
      if (at >= 0) return at
      distinct.push(l.source)
      return distinct.length - 1
    })
    const { gl, caps } = host.renderer
    this.pictures = distinct.map((p) => new LiveTexture(p, gl, caps, () => host.invalidate()))
    this.band = blendBand(lenses, options.blend ?? FISHEYE_BLEND_DEGREES)
    const distance = typeof options.stitchDistance === 'number' && options.stitchDistance > 0 ? options.stitchDistance : FISHEYE_STITCH_DISTANCE
    this.inverse = 1 / distance
    this.extent = { ...FULL_SPHERE, pixelsPerRadian: pixelsPerRadian(lenses) }
    Promise.all(
      distinct.map((p) =>
        isFrameFeed(p) ? feedReady(p, this.signal) : p instanceof HTMLVideoElement ? videoReady(p, this.signal) : Promise.resolve(),
      ),
    )
      .then(() => {
        if (this.signal.cancelled) throw abortError()
        const grid = gridMesh(72, 36, (u, v) => {
          const lon = (u - 0.5) * 2 * Math.PI
          const lat = (v - 0.5) * Math.PI
          return [Math.cos(lat) * Math.sin(lon), Math.sin(lat), Math.cos(lat) * Math.cos(lon)]
        })
        this.mesh = createMesh(gl, caps, grid.vertices, grid.indices)
        for (const p of this.pictures) if (!p.upload()) throw p.error
        this.lastUpload = performance.now()
        this.loadState = 3
        this.progress = 1
        host.invalidate()
        this.settle.resolve()
        this.onComplete?.()
      })
      .catch((error) => this.settle.reject(error))
  }

  /** Lens 0's picture time as it was last uploaded (seconds). */
  get time(): number {
    return Math.max(0, this.pictures[this.lensPicture[0]].uploadedTime)
  }

  update(_frame: SourceFrame): void {
    if (this.loadState < 3) return
    const stale = this.pictures.filter((p) => p.stale)
    if (stale.length) {
      // Two lens pictures that play apart: let the later one wait briefly for its partner.
      const [a, b] = this.pictures
      const apart =
        b && a.texture && b.texture && a.playing && b.playing && a.reportsFrames && b.reportsFrames && Math.abs(a.shownTime - b.shownTime) > 0.002
      if (apart && performance.now() - this.lastUpload < PAIR_WAIT_MS) {
        this.host.invalidate()
        return
      }
      for (const p of stale) p.upload()
      this.lastUpload = performance.now()
    }
    if (this.pictures.some((p) => p.playing && !p.reportsFrames)) this.host.invalidate()
  }

  draw(alpha: number): void {
    if (!this.mesh || !(alpha > 0)) return
    const textures = this.lensPicture.map((i) => this.pictures[i].texture)
    if (textures.some((t) => !t)) return
    const renderer = this.host.renderer
    const program = fisheyeProgram(renderer, false)
    renderer.use(program)
    const turn = this.options.turn?.(this.time) ?? null
    setFisheyeUniforms(renderer.gl, program, {
      lenses: this.options.lenses,
      textures: textures as TextureRecord[],
      band: this.band,
      turn,
      inverseBase: this.inverse,
      seam: null,
      alpha,
    })
    drawSphereMesh(renderer.gl, this.mesh)
  }

  dispose(): void {
    this.signal.cancelled = true
    for (const p of this.pictures) p.dispose()
    deleteMesh(this.host.renderer.gl, this.mesh)
    this.mesh = null
    this.settle.reject(abortError())
  }
}
