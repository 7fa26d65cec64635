// An equirectangular video on the sphere: one live texture, drawn in pieces no wider than half
// the sphere.
import { deleteMesh, type MeshRecord } from '../engine/gl'
import { LiveTexture } from './liveTexture'
import { abortError, extentFor, FULL_SPHERE } from '../engine/pictures'
import { Settle, type PictureSource, type SourceFrame, type SourceHost } from '../engine/source'
import { createEquirectMesh } from '../engine/sphereMesh'
import type { Extent } from '../engine/viewState'

export interface VideoSphereOptions {
  video: HTMLVideoElement
  hfov?: number
  vfov?: number
  voffset?: number
}

/** Waits until a video element has data and a picture size; an element error rejects. */
export function videoReady(video: HTMLVideoElement, signal: { cancelled: boolean }): Promise<void> {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (signal.cancelled) return done(() => reject(abortError()))
      if (video.error) return done(() => reject(video.error ?? new Error('the video could not be loaded')))
      if (video.readyState >= 2 && video.videoWidth > 0) done(resolve)
    }
    const names = ['loadeddata', 'loadedmetadata', 'canplay', 'resize', 'error'] as const
    const done = (then: () => void) => {
      for (const n of names) video.removeEventListener(n, check)
      then()
    }
    for (const n of names) video.addEventListener(n, check)
    check()
  })
}

export class VideoSphereSource implements PictureSource {
  extent: Extent = { ...FULL_SPHERE }
  loadState = 1
  progress = 0
  ready: Promise<void>
  onComplete: (() => void) | null = null
  private readonly settle = new Settle()
  private readonly live: LiveTexture
  private pieces: MeshRecord[] = []
  private laidOut = { width: 0, height: 0 }
  private readonly signal = { cancelled: false }

  constructor(
    private readonly host: SourceHost,
    private readonly options: VideoSphereOptions,
  ) {
    this.ready = this.settle.promise
    this.live = new LiveTexture(options.video, host.renderer.gl, host.renderer.caps, () => host.invalidate())
    videoReady(options.video, this.signal)
      .then(() => {
        if (this.signal.cancelled) return
        this.layOut()
        if (!this.live.upload()) throw this.live.error
        this.loadState = 3
        this.progress = 1
        host.invalidate()
        this.settle.resolve()
        this.onComplete?.()
      })
      .catch((error) => this.settle.reject(error))
  }

  private layOut(): void {
    const { width, height } = this.live.size()
    if (width === this.laidOut.width && height === this.laidOut.height) return
    this.laidOut = { width, height }
    this.freePieces()
    const o = this.options
    const extent = extentFor(width, height, { hfov: o.hfov, vfov: o.vfov, voffset: o.voffset })
    this.extent = extent
    const columns = Math.max(1, Math.ceil(extent.hfov / 180))
    const gl = this.host.renderer.gl
    const left = -extent.hfov / 2
    const top = extent.voffset - extent.vfov / 2
    for (let c = 0; c < columns; c++) {
      const yaw0 = left + (c * extent.hfov) / columns
      const yaw1 = left + ((c + 1) * extent.hfov) / columns
      this.pieces.push(
        createEquirectMesh(gl, this.host.renderer.caps, {
          yaw: [yaw0, yaw1],
          pitch: [top, top + extent.vfov],
          textureYaw: [left, left + extent.hfov],
          texturePitch: [top, top + extent.vfov],
        }),
      )
    }
  }

  update(_frame: SourceFrame): void {
    if (this.loadState < 3) return
    if (this.live.stale) {
      this.layOut()
      this.live.upload()
    }
    // Without frame reports the picture is polled each engine frame while it plays.
    if (this.live.playing && !this.live.reportsFrames) this.host.invalidate()
  }

  draw(alpha: number): void {
    const texture = this.live.texture
    if (!texture) return
    for (const mesh of this.pieces) this.host.renderer.drawEquirect(mesh, texture, alpha)
  }

  private freePieces(): void {
    const gl = this.host.renderer.gl
    for (const mesh of this.pieces) deleteMesh(gl, mesh)
    this.pieces = []
  }

  dispose(): void {
    this.signal.cancelled = true
    this.freePieces()
    this.live.dispose()
    this.settle.reject(abortError())
  }
}
