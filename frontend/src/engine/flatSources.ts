// Single-picture sources: a cylinder around the viewer and a flat plane straight ahead.
import { DEG } from './camera'
import {
  createMesh,
  createTexture,
  deleteMesh,
  deleteTexture,
  gridMesh,
  segmentsFor,
  type MeshRecord,
  type TextureRecord,
} from './gl'
import type { LoadHandle } from './loadQueue'
import { abortError, fitPicture, FULL_SPHERE, isAbort, pictureSize, releasePicture } from './pictures'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from './source'
import type { Extent } from './viewState'

type Shape = 'cylinder' | 'flat'

abstract class SinglePictureSource implements PictureSource {
  extent: Extent
  loadState = 1
  progress = 0
  ready: Promise<void>
  onComplete: (() => void) | null = null
  private settle = new Settle()
  private mesh: MeshRecord | null = null
  private texture: TextureRecord | null = null
  private handle: LoadHandle | null = null
  private disposed = false

  protected constructor(
    protected readonly host: SourceHost,
    readonly url: string,
    readonly hfov: number,
    shape: Shape,
  ) {
    // Until the picture is in, its shape is unknown: no limit may narrow the asked view to a
    // guess (a square would crop a portrait photo for good, the fit being asked only once).
    this.extent = { ...FULL_SPHERE, flat: shape === 'flat' }
    this.ready = this.settle.promise
    void this.load()
  }

  protected abstract geometry(
    width: number,
    height: number,
  ): { extent: Extent; columns: number; rows: number; position: (u: number, v: number) => number[] }

  private async load(): Promise<void> {
    try {
      this.handle = this.host.queue.load({ url: this.url, priority: -10 })
      let picture = await this.handle.promise
      this.handle = null
      if (this.disposed) return releasePicture(picture)
      const { renderer } = this.host
      const side = Math.min(this.host.maxPictureSide, renderer.caps.maxTextureSize)
      picture = await fitPicture(picture, side, Infinity)
      if (this.disposed) return releasePicture(picture)
      const { width, height } = pictureSize(picture)
      const g = this.geometry(width, height)
      this.texture = createTexture(renderer.gl, renderer.caps, picture, { mipmaps: true })
      releasePicture(picture)
      const grid = gridMesh(g.columns, g.rows, g.position)
      this.mesh = createMesh(renderer.gl, renderer.caps, grid.vertices, grid.indices)
      this.extent = g.extent
      this.loadState = 3
      this.progress = 1
      this.host.invalidate()
      this.settle.resolve()
      this.onComplete?.()
    } catch (error) {
      if (!this.disposed && !isAbort(error)) this.settle.reject(error)
    }
  }

  update(_frame: SourceFrame): void {}

  draw(alpha: number): void {
    if (this.mesh && this.texture) this.host.renderer.drawTextured(this.mesh, this.texture, alpha)
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.handle?.cancel()
    const gl = this.host.renderer.gl
    deleteMesh(gl, this.mesh)
    deleteTexture(gl, this.texture)
    this.mesh = null
    this.texture = null
    this.settle.reject(abortError())
  }
}

export class CylinderSource extends SinglePictureSource {
  constructor(host: SourceHost, url: string, hfov = 360) {
    super(host, url, hfov, 'cylinder')
  }

  protected geometry(width: number, height: number) {
    const hfov = this.hfov
    const p = width / (hfov * DEG)
    const h = height / 2 / p
    const vfov = (2 * Math.atan(h)) / DEG
    return {
      extent: { hfov, vfov, voffset: 0, pixelsPerRadian: p, flat: false },
      columns: segmentsFor(hfov, 3),
      rows: 24,
      position: (u: number, v: number) => {
        const a = (u - 0.5) * hfov * DEG
        return [Math.sin(a), (2 * v - 1) * h, Math.cos(a)]
      },
    }
  }
}

export class FlatSource extends SinglePictureSource {
  constructor(host: SourceHost, url: string, hfov = 1) {
    super(host, url, hfov, 'flat')
  }

  protected geometry(width: number, height: number) {
    const hfov = this.hfov
    const vfov = (hfov * height) / width
    const tx = Math.tan((hfov * DEG) / 2)
    const ty = Math.tan((vfov * DEG) / 2)
    return {
      extent: { hfov, vfov, voffset: 0, pixelsPerRadian: width / (hfov * DEG), flat: true },
      columns: 8,
      rows: 8,
      position: (u: number, v: number) => [(2 * u - 1) * tx, (2 * v - 1) * ty, 1],
    }
  }
}
