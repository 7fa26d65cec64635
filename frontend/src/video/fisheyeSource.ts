// One or two fisheye lens pictures stitched live on the sphere.
import { blendBand, FISHEYE_BLEND_DEGREES, FISHEYE_STITCH_DISTANCE, type LensDraw, type Mat3 } from './calibration'
import { fixedDepth, seamUniforms, type SeamDepth } from './seam'
import { LiveSeam, measuresSeam } from './fisheyeSeam'
import { FISHEYE_FIXED_FRAGMENT, FISHEYE_FRAGMENT, FISHEYE_UNIFORMS } from './fisheyeShaders'
import { setFisheyeUniforms } from './fisheyeUniforms'
import {
  createMesh,
  createProgram,
  deleteMesh,
  gridMesh,
  type GL,
  type MeshRecord,
  type ProgramRecord,
  type TextureRecord,
} from '../engine/gl'
import { isFrameFeed, LiveTexture, type FrameFeed, type LivePicture } from './liveTexture'
import { abortError, FULL_SPHERE } from '../engine/pictures'
import type { Renderer } from '../engine/renderer'
import { PROJECTION_UNIFORM_NAMES } from '../engine/camera'
import { DIRECTION_VERTEX } from '../engine/shaders'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from '../engine/source'
import { videoReady } from './videoSphereSource'
import type { Extent } from '../engine/viewState'

export type TurnFunction = (t: number) => Mat3 | null

export interface FisheyeOptions {
  lenses: LensDraw<LivePicture>[]
  blend?: number
  turn?: TurnFunction | null
  stitchDistance?: number | 'measured'
}

const PAIR_WAIT_MS = 120

export function fisheyeProgram(renderer: Renderer, withSeam: boolean): ProgramRecord {
  const key = withSeam ? 'fisheye-seam' : 'fisheye-fixed'
  let program = renderer.spherePrograms.get(key)
  if (!program) {
    program = createProgram(
      renderer.gl,
      DIRECTION_VERTEX,
      withSeam ? FISHEYE_FRAGMENT : FISHEYE_FIXED_FRAGMENT,
      ['aPosition'],
      [...PROJECTION_UNIFORM_NAMES, ...FISHEYE_UNIFORMS],
    )
    renderer.spherePrograms.set(key, program)
  }
  return program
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
      if (signal.cancelled) {
        off()
        return reject(abortError())
      }
      if (feed.frame) {
        off()
        resolve()
      }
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
  private readonly fixed: SeamDepth
  private seam: LiveSeam | null = null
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
    const distance =
      typeof options.stitchDistance === 'number' && options.stitchDistance > 0
        ? options.stitchDistance
        : FISHEYE_STITCH_DISTANCE
    this.fixed = fixedDepth(1 / distance)
    this.extent = { ...FULL_SPHERE, pixelsPerRadian: pixelsPerRadian(lenses) }
    Promise.all(
      distinct.map((p) =>
        isFrameFeed(p)
          ? feedReady(p, this.signal)
          : p instanceof HTMLVideoElement
            ? videoReady(p, this.signal)
            : Promise.resolve(),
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
        if (measuresSeam(lenses, options.stitchDistance)) this.seamStep(() => this.startSeam())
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

  /** Whether the seam is being measured (false once a seam step has failed). */
  get measuring(): boolean {
    return !!this.seam
  }

  update(_frame: SourceFrame): void {
    if (this.loadState < 3) return
    this.seamStep(() => this.seam?.collect())
    const stale = this.pictures.filter((p) => p.stale)
    if (stale.length) {
      // Two lens pictures that play apart: let the later one wait briefly for its partner.
      const [a, b] = this.pictures
      const apart =
        b &&
        a.texture &&
        b.texture &&
        a.playing &&
        b.playing &&
        a.reportsFrames &&
        b.reportsFrames &&
        Math.abs(a.shownTime - b.shownTime) > 0.002
      if (apart && performance.now() - this.lastUpload < PAIR_WAIT_MS) {
        this.host.invalidate()
        return
      }
      const before = this.time
      this.seamStep(() => this.seam?.beforeUpload(before))
      for (const p of stale) p.upload()
      this.lastUpload = performance.now()
      const after = this.time
      this.seamStep(() => this.seam?.afterUpload(before, after))
    }
    if (this.pictures.some((p) => p.playing && !p.reportsFrames)) this.host.invalidate()
  }

  draw(alpha: number): void {
    if (!this.mesh || !(alpha > 0)) return
    const textures = this.lensTextures()
    if (!textures) return
    const renderer = this.host.renderer
    const t = this.time
    const turn = this.options.turn?.(t) ?? null
    let depth = this.fixed
    this.seamStep(() => {
      if (this.seam?.tracker.started) depth = this.seam.depthAt(t, performance.now())
    })
    const seam = this.seam
    const program = fisheyeProgram(renderer, !!seam)
    renderer.use(program)
    setFisheyeUniforms(renderer.gl, program, {
      lenses: this.options.lenses,
      textures,
      band: this.band,
      turn,
      inverseBase: depth.base,
      seam: seam ? { texture: seam.texture, turn: seamUniforms(seam.axes, turn, depth.base).turn } : null,
      alpha,
    })
    drawSphereMesh(renderer.gl, this.mesh)
    if (seam?.tracker.gliding) this.host.invalidate()
  }

  dispose(): void {
    this.signal.cancelled = true
    this.seam?.dispose()
    this.seam = null
    for (const p of this.pictures) p.dispose()
    deleteMesh(this.host.renderer.gl, this.mesh)
    this.mesh = null
    this.settle.reject(abortError())
  }

  private lensTextures(): TextureRecord[] | null {
    const textures = this.lensPicture.map((i) => this.pictures[i].texture)
    return textures.every((t) => !!t) ? (textures as TextureRecord[]) : null
  }

  private startSeam(): void {
    const gl = this.host.renderer.gl
    const seam = new LiveSeam(gl, this.options.lenses, {
      lenses: () => {
        const textures = this.lensTextures()
        return textures ? { lenses: this.options.lenses, textures } : null
      },
      flowing: () => this.pictures.every((p) => p.flowing),
      time: () => this.time,
      redraw: () => this.host.invalidate(),
    })
    seam.onFailure = (error) => this.dropSeam(error)
    this.seam = seam
    seam.begin()
  }

  /** Runs one seam step; a failure drops the seam for good and draws at the fixed distance. */
  private seamStep(step: () => void): void {
    try {
      step()
    } catch (error) {
      this.dropSeam(error)
    }
  }

  private dropSeam(error: unknown): void {
    console.warn('[lumivora-engine] seam ' + JSON.stringify({ error: String((error as Error)?.message ?? error) }))
    this.seam?.dispose()
    this.seam = null
    this.host.invalidate()
  }
}
