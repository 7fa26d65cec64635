// Tiled cube pictures with several resolution levels: only the tiles the view needs are fetched,
// nearest the view centre first, and texture memory stays within the host's budget.
import { screenToDirection, type Camera, type Vec3 } from './camera'
import {
  createMesh,
  createTexture,
  deleteMesh,
  deleteTexture,
  gridMesh,
  type MeshRecord,
  type TextureRecord,
} from './gl'
import type { LoadHandle } from './loadQueue'
import { abortError, cropPicture, isAbort, pictureSize, releasePicture } from './pictures'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from './source'
import type { Extent } from './viewState'

export type FaceName = 'f' | 'r' | 'b' | 'l' | 'u' | 'd'
export const FACE_NAMES: readonly FaceName[] = ['f', 'r', 'b', 'l', 'u', 'd']

interface Face {
  centre: Vec3
  right: Vec3
  down: Vec3
}

export const FACES: Record<FaceName, Face> = {
  f: { centre: [0, 0, 1], right: [1, 0, 0], down: [0, 1, 0] },
  r: { centre: [1, 0, 0], right: [0, 0, -1], down: [0, 1, 0] },
  b: { centre: [0, 0, -1], right: [-1, 0, 0], down: [0, 1, 0] },
  l: { centre: [-1, 0, 0], right: [0, 0, 1], down: [0, 1, 0] },
  u: { centre: [0, -1, 0], right: [1, 0, 0], down: [0, 0, 1] },
  d: { centre: [0, 1, 0], right: [1, 0, 0], down: [0, 0, -1] },
}

const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2]

export interface Multires {
  tileSize: number
  levels: number[]
}

/** "tileSize,level,level,..." -> tile size and level sizes from coarse to fine; null when unreadable. */
export function parseMultires(text: unknown): Multires | null {
  if (typeof text !== 'string' && typeof text !== 'number') return null
  const values = String(text)
    .split(',')
    .map((s) => Number(s.trim()))
  if (values.length < 2 || !values.every((v) => Number.isFinite(v) && v > 0)) return null
  const [tileSize, ...levels] = values
  return { tileSize, levels: levels.sort((a, b) => a - b) }
}

/** Fills a tile URL template: %s face, %l level, %v row, %h column (from 1); zeros after % pad. */
export function tileUrl(template: string, face: FaceName, level: number, row: number, column: number): string {
  return template.replace(/%(0*)([slvh])/g, (_all, zeros: string, letter: string) => {
    if (letter === 's') return face
    const n = (letter === 'l' ? level : letter === 'v' ? row : column) + 1
    return String(n).padStart(zeros.length + 1, '0')
  })
}

/** Index of the smallest level whose face edge is enough for this camera. */
export function chooseLevel(levels: readonly number[], camera: Camera, pixelRatio: number, desktop: boolean): number {
  let r = camera.height / 2 / camera.scale
  if (camera.d > 0.2) {
    const u = Math.atan(r)
    const t = u + Math.asin(camera.d * Math.sin(u))
    r = Number.isNaN(t) ? Math.tan(1) : Math.tan(Math.min(t, 1))
  }
  const a = !desktop && r < 0.5 ? 1 + 0.25 * (pixelRatio - 1) : pixelRatio
  const needed = Math.ceil(
    0.5 * ((camera.width * a) / Math.sin(Math.atan((camera.width / camera.height) * r)) + (camera.height * a) / r),
  )
  const i = levels.findIndex((size) => size >= needed)
  return i < 0 ? levels.length - 1 : i
}

export interface FacePoint {
  face: FaceName
  u: number
  v: number
}

export function faceCoordinates(dir: Vec3): FacePoint {
  const [ax, ay, az] = dir.map(Math.abs)
  let face: FaceName
  if (az >= ax && az >= ay) face = dir[2] >= 0 ? 'f' : 'b'
  else if (ax >= ay) face = dir[0] >= 0 ? 'r' : 'l'
  else face = dir[1] >= 0 ? 'd' : 'u'
  return { face, ...onFace(FACES[face], dir) }
}

function onFace(f: Face, dir: Vec3): { u: number; v: number } {
  const c = dot(dir, f.centre)
  return { u: (dot(dir, f.right) / c + 1) / 2, v: (dot(dir, f.down) / c + 1) / 2 }
}

export interface FaceRect {
  face: FaceName
  u0: number
  u1: number
  v0: number
  v1: number
  corners: { u: number; v: number }[]
}

function faceRect(face: FaceName, dirs: Vec3[]): FaceRect | null {
  const f = FACES[face]
  if (dirs.some((d) => dot(d, f.centre) < 0.05)) return null
  const corners = dirs.map((d) => onFace(f, d))
  const us = corners.map((c) => c.u)
  const vs = corners.map((c) => c.v)
  let u0 = Math.min(...us)
  let u1 = Math.max(...us)
  let v0 = Math.min(...vs)
  let v1 = Math.max(...vs)
  if (u1 < 0 || u0 > 1 || v1 < 0 || v0 > 1) return null
  u0 = Math.max(0, u0)
  u1 = Math.min(1, u1)
  v0 = Math.max(0, v0)
  v1 = Math.min(1, v1)
  return { face, u0, u1, v0, v1, corners }
}

function pointRect(dir: Vec3): FaceRect {
  const p = faceCoordinates(dir)
  return { face: p.face, u0: p.u, u1: p.u, v0: p.v, v1: p.v, corners: [{ u: p.u, v: p.v }] }
}

const COS30 = Math.cos(Math.PI / 6)

/** Face rectangles that together cover what the camera sees. */
export function viewFootprint(camera: Camera): FaceRect[] {
  const nx = Math.max(1, Math.ceil(camera.width / 40))
  const ny = Math.max(1, Math.ceil(camera.height / 40))
  const grid: (Vec3 | null)[][] = []
  for (let j = 0; j <= ny; j++) {
    const row: (Vec3 | null)[] = []
    for (let i = 0; i <= nx; i++) row.push(screenToDirection(camera, (i * camera.width) / nx, (j * camera.height) / ny))
    grid.push(row)
  }
  const rects: FaceRect[] = []
  for (let j = 0; j < ny; j++) {
    for (let i = 0; i < nx; i++) {
      const corners = [grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]]
      const present = corners.filter((c): c is Vec3 => c !== null)
      if (present.length < 4) {
        for (const c of present) rects.push(pointRect(c))
        continue
      }
      const faces = new Set(present.map((c) => faceCoordinates(c).face))
      if (faces.size === 1) {
        const r = faceRect([...faces][0], present)
        if (r) rects.push(r)
        continue
      }
      const narrow = dot(present[0], present[2]) >= COS30 && dot(present[1], present[3]) >= COS30
      if (narrow) {
        for (const face of FACE_NAMES) {
          const r = faceRect(face, present)
          if (r) rects.push(r)
        }
      } else {
        for (const c of present) rects.push(pointRect(c))
      }
    }
  }
  return rects
}

export interface TileId {
  face: FaceName
  level: number
  row: number
  column: number
}

export const tileKey = (t: TileId) => `${t.face}/${t.level}/${t.row}/${t.column}`

/** Tiles of a level of edge `size` under the given rectangles, without duplicates. */
export function visibleTiles(rects: FaceRect[], level: number, size: number, tileSize: number): TileId[] {
  const n = size / tileSize
  const tiles = Math.ceil(n)
  const index = (c: number) => Math.min(tiles - 1, Math.max(0, Math.floor(c * n)))
  const seen = new Map<string, TileId>()
  const add = (face: FaceName, row: number, column: number) => {
    const t = { face, level, row, column }
    seen.set(tileKey(t), t)
  }
  for (const r of rects) {
    const c0 = index(r.u0)
    const c1 = index(r.u1)
    const r0 = index(r.v0)
    const r1 = index(r.v1)
    if (c1 - c0 + 1 > 2 || r1 - r0 + 1 > 2) {
      for (const c of r.corners) if (c.u >= 0 && c.u <= 1 && c.v >= 0 && c.v <= 1) add(r.face, index(c.v), index(c.u))
    } else {
      for (let row = r0; row <= r1; row++) for (let column = c0; column <= c1; column++) add(r.face, row, column)
    }
  }
  return [...seen.values()]
}

function faceMesh(face: Face, u0: number, u1: number, v0: number, v1: number) {
  const du = u1 - u0
  const dv = v1 - v0
  return gridMesh(Math.max(1, Math.ceil(64 * du)), Math.max(1, Math.ceil(64 * dv)), (u, v) => {
    const a = 2 * (u0 + du * u) - 1
    const b = 2 * (v0 + dv * v) - 1
    return [
      face.centre[0] + a * face.right[0] + b * face.down[0],
      face.centre[1] + a * face.right[1] + b * face.down[1],
      face.centre[2] + a * face.right[2] + b * face.down[2],
    ]
  })
}

export type TileState = 'idle' | 'loading' | 'ready' | 'failed'

export interface Tile extends TileId {
  key: string
  state: TileState
  mesh: MeshRecord | null
  texture: TextureRecord | null
  cancel: (() => void) | null
  reprioritise: ((p: number) => void) | null
  lastUsed: number
  readyAt: number
  centre: Vec3
  /** Counts requests so that answers of a cancelled request are told apart. */
  attempt: number
}

export const FADE_MS = 250
const PREVIEW_STRIP: readonly FaceName[] = ['l', 'f', 'r', 'b', 'u', 'd']

export class CubeMultiresSource implements PictureSource {
  extent: Extent
  loadState = 1
  progress = 0
  ready: Promise<void>
  onComplete: (() => void) | null = null
  /** Bytes of texture held by tiles and preview faces. */
  bytes = 0
  readonly tiles = new Map<string, Tile>()
  private settle = new Settle()
  private previewFaces: { face: FaceName; mesh: MeshRecord; texture: TextureRecord }[] = []
  private previewError: unknown = null
  private previewHandle: LoadHandle | null = null
  private viewKey = ''
  private completedKey = ''
  private chosen = 0
  private visible: TileId[][] = []
  private targets: Tile[] = []
  private overBudget = false
  private budgetScale = 0
  private frameNumber = 0
  private disposed = false
  readonly url: string
  readonly tileSize: number
  readonly levels: number[]

  constructor(
    private readonly host: SourceHost,
    options: { url: string; tileSize: number; levels: number[]; previewUrl?: string | null; vfov?: number | null },
  ) {
    this.url = options.url
    this.tileSize = options.tileSize
    this.levels = [...options.levels].sort((a, b) => a - b)
    const vfov = options.vfov && options.vfov > 0 ? Math.min(180, options.vfov) : 180
    this.extent = { hfov: 360, vfov, voffset: 0, pixelsPerRadian: this.levels[this.levels.length - 1] / 2, flat: false }
    this.ready = this.settle.promise
    if (options.previewUrl) this.loadPreview(options.previewUrl)
    else this.settle.resolve()
  }

  /** Level in use for the current view (index into levels). */
  get level(): number {
    return this.chosen
  }

  private async loadPreview(url: string): Promise<void> {
    const handle = this.host.queue.load({ url, priority: -10 })
    this.previewHandle = handle
    try {
      const picture = await handle.promise
      if (this.disposed) return releasePicture(picture)
      const { width, height } = pictureSize(picture)
      const vertical = height >= width
      const edge = vertical ? height / 6 : width / 6
      const gl = this.host.renderer.gl
      for (let i = 0; i < 6; i++) {
        const x = vertical ? 0 : Math.round(i * edge)
        const y = vertical ? Math.round(i * edge) : 0
        const crop = await cropPicture(gl, picture, x, y, Math.round(edge), Math.round(edge))
        if (this.disposed) break
        const texture = createTexture(gl, this.host.renderer.caps, crop, { mipmaps: true })
        if (crop !== picture) releasePicture(crop)
        const grid = faceMesh(FACES[PREVIEW_STRIP[i]], 0, 1, 0, 1)
        const mesh = createMesh(gl, this.host.renderer.caps, grid.vertices, grid.indices)
        this.previewFaces.push({ face: PREVIEW_STRIP[i], mesh, texture })
        this.bytes += texture.bytes
      }
      releasePicture(picture)
      if (this.disposed) return
      this.previewFaces.sort((a, b) => FACE_NAMES.indexOf(a.face) - FACE_NAMES.indexOf(b.face))
      this.loadState = Math.max(2, this.loadState)
      this.host.invalidate()
    } catch (error) {
      if (isAbort(error) || this.disposed) return
      this.previewError = error
      console.warn(
        '[lumivora-engine] preview ' + JSON.stringify({ url, error: String((error as Error)?.message ?? error) }),
      )
    } finally {
      this.previewHandle = null
      this.settleReady()
    }
  }

  private settleReady(): void {
    if (this.settle.settled || this.disposed) return
    if (this.previewFaces.length) return this.settle.resolve()
    if (!this.targets.length) return
    const finished = this.targets.every((t) => t.state === 'ready' || t.state === 'failed')
    if (!finished) return
    if (this.targets.some((t) => t.state === 'ready')) this.settle.resolve()
    else if (this.previewError) this.settle.reject(this.previewError)
  }

  private tileFor(id: TileId): Tile {
    const key = tileKey(id)
    let tile = this.tiles.get(key)
    if (!tile) {
      const size = this.levels[id.level]
      const n = size / this.tileSize
      const face = FACES[id.face]
      const a = 2 * Math.min(1, (id.column + 0.5) / n) - 1
      const b = 2 * Math.min(1, (id.row + 0.5) / n) - 1
      const c: Vec3 = [
        face.centre[0] + a * face.right[0] + b * face.down[0],
        face.centre[1] + a * face.right[1] + b * face.down[1],
        face.centre[2] + a * face.right[2] + b * face.down[2],
      ]
      const len = Math.hypot(...c)
      tile = {
        ...id,
        key,
        state: 'idle',
        mesh: null,
        texture: null,
        cancel: null,
        reprioritise: null,
        lastUsed: -1,
        readyAt: 0,
        centre: [c[0] / len, c[1] / len, c[2] / len],
        attempt: 0,
      }
      this.tiles.set(key, tile)
    }
    return tile
  }

  private request(tile: Tile, priority: number): void {
    if (tile.state === 'loading') return tile.reprioritise?.(priority)
    if (tile.state !== 'idle') return
    tile.state = 'loading'
    const attempt = ++tile.attempt
    const handle = this.host.queue.load({
      url: tileUrl(this.url, tile.face, tile.level, tile.row, tile.column),
      priority,
    })
    tile.cancel = handle.cancel
    tile.reprioritise = handle.reprioritise
    handle.promise.then(
      (picture) => {
        const current = attempt === tile.attempt
        if (current) tile.cancel = tile.reprioritise = null
        if (this.disposed || !current || this.tiles.get(tile.key) !== tile || tile.state !== 'loading') {
          releasePicture(picture)
          if (current && tile.state === 'loading') tile.state = 'idle'
          return
        }
        const { renderer } = this.host
        const size = this.levels[tile.level]
        const u0 = (tile.column * this.tileSize) / size
        const u1 = Math.min(size, (tile.column + 1) * this.tileSize) / size
        const v0 = (tile.row * this.tileSize) / size
        const v1 = Math.min(size, (tile.row + 1) * this.tileSize) / size
        tile.texture = createTexture(renderer.gl, renderer.caps, picture, { mipmaps: true })
        releasePicture(picture)
        const grid = faceMesh(FACES[tile.face], u0, u1, v0, v1)
        tile.mesh = createMesh(renderer.gl, renderer.caps, grid.vertices, grid.indices)
        this.bytes += tile.texture.bytes
        tile.state = 'ready'
        tile.readyAt = performance.now()
        this.host.invalidate()
      },
      (error) => {
        if (attempt !== tile.attempt) return
        tile.cancel = tile.reprioritise = null
        if (isAbort(error) || this.disposed) {
          if (tile.state === 'loading') tile.state = 'idle'
          return
        }
        tile.state = 'failed'
        this.host.invalidate()
      },
    )
  }

  update(frame: SourceFrame): void {
    if (this.disposed) return
    const { camera, pixelRatio } = frame
    this.frameNumber = frame.frame
    const key = [camera.width, camera.height, ...camera.m, camera.scale.toFixed(4), camera.d, pixelRatio].join(',')
    if (key !== this.viewKey) {
      this.viewKey = key
      if (this.overBudget && camera.scale !== this.budgetScale) this.overBudget = false
      let chosen = chooseLevel(this.levels, camera, pixelRatio, this.host.desktop)
      if (this.overBudget) chosen = Math.max(0, chosen - 1)
      this.chosen = chosen
      this.budgetScale = camera.scale
      const rects = viewFootprint(camera)
      this.visible = this.levels
        .slice(0, chosen + 1)
        .map((size, level) => visibleTiles(rects, level, size, this.tileSize))
      const axis: Vec3 = [camera.m[6], camera.m[7], camera.m[8]]
      const wanted = new Set<string>()
      for (const level of [chosen - 1, chosen]) {
        if (level < 0) continue
        for (const id of this.visible[level]) {
          const tile = this.tileFor(id)
          wanted.add(tile.key)
          this.request(tile, 1 - dot(tile.centre, axis) + (level === chosen ? 10 : 0))
        }
      }
      const visibleKeys = new Set(this.visible.flat().map(tileKey))
      for (const tile of this.tiles.values())
        if (tile.state === 'loading' && !visibleKeys.has(tile.key)) {
          tile.cancel?.()
          tile.state = 'idle'
        }
      this.targets = (this.visible[chosen] ?? []).map((id) => this.tileFor(id))
    }
    const finished = this.targets.filter((t) => t.state === 'ready' || t.state === 'failed').length
    this.progress = this.targets.length ? finished / this.targets.length : 1
    if (finished === this.targets.length) {
      this.loadState = 3
      if (this.completedKey !== this.viewKey) {
        this.completedKey = this.viewKey
        this.onComplete?.()
      }
      this.settleReady()
    } else {
      const drawable =
        this.previewFaces.length > 0 ||
        [...this.tiles.values()].some((t) => t.state === 'ready' || t.state === 'failed')
      this.loadState = drawable ? 2 : 1
    }
    for (const ids of this.visible)
      for (const id of ids) {
        const tile = this.tiles.get(tileKey(id))
        if (tile) tile.lastUsed = this.frameNumber
      }
    this.evict()
    if (this.bytes > this.host.memoryBudget && !this.overBudget) {
      this.overBudget = true
      this.viewKey = ''
      this.host.invalidate()
    }
  }

  private freeTile(tile: Tile): void {
    const gl = this.host.renderer.gl
    if (tile.texture) this.bytes -= tile.texture.bytes
    deleteTexture(gl, tile.texture)
    deleteMesh(gl, tile.mesh)
    tile.texture = null
    tile.mesh = null
  }

  /** Frees least recently used ready tiles (finer levels first among equals) down to 80% of the budget. */
  private evict(): void {
    const budget = this.host.memoryBudget
    if (this.bytes <= budget) return
    const candidates = [...this.tiles.values()]
      .filter((t) => t.state === 'ready' && t.lastUsed !== this.frameNumber)
      .sort((a, b) => a.lastUsed - b.lastUsed || b.level - a.level)
    for (const tile of candidates) {
      if (this.bytes <= budget * 0.8) break
      this.freeTile(tile)
      tile.state = 'idle'
      this.tiles.delete(tile.key)
    }
  }

  draw(alpha: number, fading: boolean): void {
    const renderer = this.host.renderer
    for (const p of this.previewFaces) renderer.drawTextured(p.mesh, p.texture, alpha)
    const now = performance.now()
    let fadingIn = false
    for (const ids of this.visible) {
      for (const id of ids) {
        const tile = this.tiles.get(tileKey(id))
        if (!tile || tile.state !== 'ready' || !tile.mesh || !tile.texture) continue
        const k = fading ? Math.min(1, (now - tile.readyAt) / FADE_MS) : 1
        if (k < 1) fadingIn = true
        renderer.drawTextured(tile.mesh, tile.texture, alpha * k)
      }
    }
    if (fadingIn) this.host.invalidate()
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.previewHandle?.cancel()
    const gl = this.host.renderer.gl
    for (const p of this.previewFaces) {
      deleteTexture(gl, p.texture)
      deleteMesh(gl, p.mesh)
    }
    this.previewFaces = []
    for (const tile of this.tiles.values()) {
      tile.cancel?.()
      this.freeTile(tile)
    }
    this.tiles.clear()
    this.bytes = 0
    this.settle.reject(abortError())
  }
}
