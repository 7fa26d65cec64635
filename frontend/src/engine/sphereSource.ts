// Equirectangular pictures (full or partial spheres) with an optional low-resolution preview,
// cut into pieces that fit the texture limit, each with a one-texel border so pieces meet exactly.
import {
  createTexture,
  deleteMesh,
  deleteTexture,
  type MeshRecord,
  type Picture,
  type PictureRect,
  type TextureRecord,
} from './gl'
import type { LoadHandle } from './loadQueue'
import {
  abortError,
  cropPicture,
  extentFor,
  fitPicture,
  FULL_SPHERE,
  isAbort,
  isBlankPicture,
  LoadError,
  pictureSize,
  pictureTexels,
  reducedPicture,
  releasePicture,
  sleep,
  yieldToEventLoop,
} from './pictures'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from './source'
import { createEquirectMesh } from './sphereMesh'
import type { Extent } from './viewState'

export interface SphereGeometry {
  hfov?: number | null
  vfov?: number | null
  voffset?: number | null
  /** The width of the photo a reduced picture stands for: the pixel-zoom limit follows the photo. */
  pixelWidth?: number | null
}

/**
 * What a picture of this size covers. The pixel-zoom limit follows the photo a reduced picture
 * stands for; a preview has one only when the photo's width is declared, so that the view stays
 * as it is when the picture replaces the preview.
 */
export function cutExtent(width: number, height: number, geometry: SphereGeometry, preview: boolean): Extent {
  const extent = extentFor(width, height, geometry)
  const photoWidth = geometry.pixelWidth
  const declared = typeof photoWidth === 'number' && photoWidth > 0
  if (declared && (preview || photoWidth > width)) extent.pixelsPerRadian *= photoWidth / width
  else if (preview) extent.pixelsPerRadian = 0
  return extent
}

export interface SpherePiece {
  mesh: MeshRecord
  texture: TextureRecord
}

export interface PieceLayout {
  columns: number
  rows: number
  pieces: { left: number; right: number; top: number; bottom: number }[]
}

/** How a picture of this size is cut so that no texture exceeds min(texture limit, 4096). */
export function pieceLayout(width: number, height: number, hfov: number, maxTextureSize: number): PieceLayout {
  const v = Math.min(maxTextureSize, 4096)
  const columns = Math.max(Math.ceil(hfov / 180), Math.ceil(width / v))
  const rows = Math.max(1, Math.ceil(height / v))
  const pieces: PieceLayout['pieces'] = []
  for (let g = 0; g < rows; g++)
    for (let x = 0; x < columns; x++)
      pieces.push({
        left: Math.round((x * width) / columns),
        right: Math.round(((x + 1) * width) / columns),
        top: Math.round((g * height) / rows),
        bottom: Math.round(((g + 1) * height) / rows),
      })
  return { columns, rows, pieces }
}

/** Largest side and pixel count a picture may keep on this host. */
export const fitLimits = (maxPictureSide: number) => ({
  maxSide: maxPictureSide,
  maxPixels: (maxPictureSide * maxPictureSide) / 2,
})

const FADE_MS = 250
/** Width of the reduced copy a large picture shows first. */
const FIRST_FRAME_WIDTH = 2048

/** Resolves once the frame after now was drawn, or soon where frames do not come (a hidden page). */
const afterNextFrame = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 100)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }, 0),
    )
  })

export class SphereSource implements PictureSource {
  extent: Extent
  loadState = 1
  progress = 0
  ready: Promise<void>
  onComplete: (() => void) | null = null
  private settle = new Settle()
  private preview: SpherePiece[] | null = null
  private pieces: SpherePiece[] | null = null
  private pictureTime = 0
  // The picture's own extent, once its cutting began: a preview cut later must not replace it.
  private pictureExtent = false
  private handles = new Set<LoadHandle>()
  private disposed = false

  constructor(
    private readonly host: SourceHost,
    readonly url: string,
    readonly previewUrl: string | null | undefined,
    private readonly geometry: SphereGeometry = {},
  ) {
    const declared = geometry.hfov && geometry.vfov
    this.extent = declared
      ? { hfov: geometry.hfov!, vfov: geometry.vfov!, voffset: geometry.voffset ?? 0, pixelsPerRadian: 0, flat: false }
      : { ...FULL_SPHERE }
    this.ready = this.settle.promise
    // settles (never rejects) once the preview attempt is over, so a fast main failure can wait for it
    const previewDone: Promise<void> = previewUrl
      ? this.loadPieces(previewUrl, -10, true).then(
          (pieces) => this.showPreview(pieces),
          (error) => {
            if (!isAbort(error) && !this.disposed)
              console.warn(
                '[lumivora-engine] preview ' +
                  JSON.stringify({ url: previewUrl, error: String(error?.message ?? error) }),
              )
          },
        )
      : Promise.resolve()
    this.loadPieces(url, -5, false).then(
      (pieces) => {
        if (this.disposed) return this.free(pieces)
        this.pieces = pieces
        this.pictureTime = performance.now()
        this.loadState = 3
        this.progress = 1
        this.host.invalidate()
        this.settle.resolve()
        this.onComplete?.()
      },
      async (error) => {
        if (isAbort(error) || this.disposed) return
        await previewDone
        if (this.disposed) return
        if (!this.preview) {
          this.settle.reject(error)
          return
        }
        console.warn('[lumivora-engine] picture ' + JSON.stringify({ url, error: String(error?.message ?? error) }))
        this.progress = 1
        this.onComplete?.()
      },
    )
  }

  private showPreview(pieces: SpherePiece[]): void {
    if (this.disposed) return this.free(pieces)
    this.preview = pieces
    if (this.loadState < 2) this.loadState = 2
    this.host.invalidate()
    this.settle.resolve()
  }

  private async waitWhileBusy(): Promise<void> {
    for (let i = 0; i < 4; i++) {
      const busy = this.host.busyFor()
      if (!(busy > 0)) break
      await sleep(Math.min(busy, 5000) + 20)
    }
  }

  /**
   * A large picture without a preview shows a reduced copy of itself first: the whole one takes
   * seconds to upload on a software renderer, and holds the page's thread meanwhile. The copy's
   * frame and the blend to it are drawn before that starts.
   */
  private async showFirstFrame(picture: Picture): Promise<void> {
    if (this.previewUrl || this.preview || pictureSize(picture).width <= 2 * FIRST_FRAME_WIDTH) return
    const reduced = await reducedPicture(picture, FIRST_FRAME_WIDTH)
    let pieces: SpherePiece[]
    try {
      pieces = await this.cut(reduced, true, false)
    } finally {
      releasePicture(reduced)
    }
    if (this.preview || this.disposed) return this.free(pieces)
    this.showPreview(pieces)
    await afterNextFrame()
    await this.waitWhileBusy()
  }

  private async loadPieces(url: string, priority: number, preview: boolean): Promise<SpherePiece[]> {
    const handle = this.host.queue.load({ url, priority })
    this.handles.add(handle)
    let picture: Picture
    try {
      picture = await handle.promise
    } finally {
      this.handles.delete(handle)
    }
    if (this.disposed) {
      releasePicture(picture)
      throw abortError()
    }
    if (preview && isBlankPicture(picture)) {
      releasePicture(picture)
      throw new LoadError(url, 0, 'the preview is blank')
    }
    if (!preview) await this.waitWhileBusy()
    const { maxSide, maxPixels } = fitLimits(this.host.maxPictureSide)
    picture = await fitPicture(picture, maxSide, maxPixels)
    try {
      if (!preview) await this.showFirstFrame(picture)
      if (this.disposed) throw abortError()
      return await this.cut(picture, preview)
    } finally {
      releasePicture(picture)
    }
  }

  private async cut(picture: Picture, preview: boolean, mipmaps = true): Promise<SpherePiece[]> {
    const { width, height } = pictureSize(picture)
    const extent = cutExtent(width, height, this.geometry, preview)
    // The preview and the picture are cut side by side: whichever starts last, the picture's
    // extent (and with it the pixel-zoom limit) is the one that stays.
    if (!preview) this.pictureExtent = true
    if (!preview || !this.pictureExtent) this.extent = extent
    const { renderer } = this.host
    const gl = renderer.gl
    const layout = pieceLayout(width, height, extent.hfov, renderer.caps.maxTextureSize)
    const pieces: SpherePiece[] = []
    const yawAt = (px: number) => -extent.hfov / 2 + (px / width) * extent.hfov
    const pitchAt = (py: number) => extent.voffset - extent.vfov / 2 + (py / height) * extent.vfov
    try {
      for (const p of layout.pieces) {
        if (this.disposed) throw abortError()
        const tl = Math.max(0, p.left - 1)
        const tr = Math.min(width, p.right + 1)
        const tt = Math.max(0, p.top - 1)
        const tb = Math.min(height, p.bottom + 1)
        const part = { x: tl, y: tt, width: tr - tl, height: tb - tt }
        const texture = await this.pieceTexture(picture, part, mipmaps)
        // the first piece of the picture itself carries what it should sample as
        if (!preview && !pieces.length) texture.probe = pictureTexels(picture, part) ?? undefined
        let mesh: MeshRecord
        try {
          mesh = createEquirectMesh(gl, renderer.caps, {
            yaw: [yawAt(p.left), yawAt(p.right)],
            pitch: [pitchAt(p.top), pitchAt(p.bottom)],
            textureYaw: [yawAt(tl), yawAt(tr)],
            texturePitch: [pitchAt(tt), pitchAt(tb)],
          })
        } catch (error) {
          deleteTexture(gl, texture)
          throw error
        }
        pieces.push({ mesh, texture })
        if (!preview) await yieldToEventLoop()
      }
    } catch (error) {
      this.free(pieces)
      throw error
    }
    if (this.disposed) {
      this.free(pieces)
      throw abortError()
    }
    return pieces
  }

  /** A piece's texture: read from the picture in place where the context can, else from a crop. */
  private async pieceTexture(picture: Picture, part: PictureRect, mipmaps: boolean): Promise<TextureRecord> {
    const { gl, caps } = this.host.renderer
    if (caps.webgl2) return createTexture(gl, caps, picture, { mipmaps, part })
    const crop = await cropPicture(gl, picture, part.x, part.y, part.width, part.height)
    try {
      if (this.disposed) throw abortError()
      return createTexture(gl, caps, crop, { mipmaps })
    } finally {
      if (crop !== picture) releasePicture(crop)
    }
  }

  private free(pieces: SpherePiece[] | null): void {
    if (!pieces) return
    const gl = this.host.renderer.gl
    for (const p of pieces) {
      deleteMesh(gl, p.mesh)
      deleteTexture(gl, p.texture)
    }
  }

  update(_frame: SourceFrame): void {}

  probeTexture(): TextureRecord | null {
    return this.pieces?.find((p) => p.texture.probe)?.texture ?? null
  }

  private drawPieces(pieces: SpherePiece[], alpha: number): void {
    const renderer = this.host.renderer
    for (const p of pieces) renderer.drawEquirect(p.mesh, p.texture, alpha)
  }

  draw(alpha: number, fading: boolean): void {
    if (this.preview) {
      this.drawPieces(this.preview, alpha)
      if (this.pieces) {
        const elapsed = performance.now() - this.pictureTime
        if (fading && elapsed < FADE_MS) {
          this.drawPieces(this.pieces, alpha * Math.min(1, elapsed / FADE_MS))
          this.host.invalidate()
          return
        }
        this.drawPieces(this.pieces, alpha)
        // Frames drawn into a target (a filter pass draws every frame so) never fade: the preview
        // goes once the fade would be over, not only after a screen draw.
        if (fading || elapsed >= FADE_MS) {
          this.free(this.preview)
          this.preview = null
        } else {
          this.host.invalidate()
        }
      }
      return
    }
    if (this.pieces) this.drawPieces(this.pieces, alpha)
  }

  /** Texture bytes held now (preview and main pieces). */
  get bytes(): number {
    let total = 0
    for (const p of [...(this.preview ?? []), ...(this.pieces ?? [])]) total += p.texture.bytes
    return total
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    for (const h of this.handles) h.cancel()
    this.handles.clear()
    this.free(this.preview)
    this.free(this.pieces)
    this.preview = null
    this.pieces = null
    this.settle.reject(abortError())
  }
}
