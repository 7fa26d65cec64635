// A picture that changes while it is shown (a playing video element or a decoder's frame feed),
// held as one texture that is replaced in place whenever a newer frame is there.
import { createTexture, deleteTexture, type GL, type GlCaps, type TextureRecord } from '../engine/gl'

/** Frames handed out by the lens decoder: the frame on show, its time, and change notices. */
export interface FrameFeed {
  frame: VideoFrame | null
  time: number
  subscribe(listener: () => void): () => void
  playing(): boolean
}

export type LivePicture = HTMLVideoElement | FrameFeed | TexImageSource

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number
  cancelVideoFrameCallback?: (id: number) => void
}

export const isFrameFeed = (p: unknown): p is FrameFeed =>
  !!p && typeof p === 'object' && 'frame' in p && typeof (p as FrameFeed).subscribe === 'function'
const isVideo = (p: unknown): p is HTMLVideoElement =>
  typeof HTMLVideoElement !== 'undefined' && p instanceof HTMLVideoElement

const VIDEO_EVENTS = ['loadeddata', 'seeked', 'play', 'resize', 'emptied'] as const

export class LiveTexture {
  texture: TextureRecord | null = null
  error: unknown = null
  /** Media time of the frame last shown by the element or feed (seconds). */
  shownTime = 0
  /** Time of the frame now in the texture. */
  uploadedTime = -1
  /** The element reports each presented frame. */
  readonly reportsFrames: boolean
  private pending = true
  private frameCallback = 0
  private readonly off: (() => void)[] = []
  private disposed = false

  constructor(
    readonly picture: LivePicture,
    private readonly gl: GL,
    private readonly caps: GlCaps,
    private readonly redraw: () => void,
  ) {
    const mark = () => {
      this.pending = true
      this.redraw()
    }
    if (isFrameFeed(picture)) {
      this.off.push(picture.subscribe(mark))
      this.reportsFrames = false
    } else if (isVideo(picture)) {
      for (const name of VIDEO_EVENTS) {
        picture.addEventListener(name, mark)
        this.off.push(() => picture.removeEventListener(name, mark))
      }
      const video = picture as FrameCallbackVideo
      this.reportsFrames = typeof video.requestVideoFrameCallback === 'function'
      if (this.reportsFrames) {
        const onFrame = (_now: number, meta: { mediaTime: number }) => {
          if (this.disposed) return
          this.shownTime = meta.mediaTime
          mark()
          this.frameCallback = video.requestVideoFrameCallback!(onFrame)
        }
        this.frameCallback = video.requestVideoFrameCallback!(onFrame)
        this.off.push(() => video.cancelVideoFrameCallback?.(this.frameCallback))
      }
    } else {
      this.reportsFrames = false
    }
  }

  get ready(): boolean {
    const p = this.picture
    if (isFrameFeed(p)) return !!p.frame
    if (isVideo(p)) return p.readyState >= 2 && p.videoWidth > 0
    return true
  }

  get playing(): boolean {
    const p = this.picture
    return isVideo(p) && !p.paused && !p.ended && p.readyState >= 2
  }

  get flowing(): boolean {
    const p = this.picture
    if (isFrameFeed(p)) return p.playing()
    return isVideo(p) && !p.paused && !p.ended
  }

  get stale(): boolean {
    if (!this.ready) return false
    if (!this.texture || this.pending) return true
    const p = this.picture
    return isVideo(p) && !this.reportsFrames && p.currentTime !== this.uploadedTime
  }

  /** The current time of the picture as the texture would show it after an upload. */
  get time(): number {
    const p = this.picture
    if (isFrameFeed(p)) return p.time
    if (isVideo(p)) return this.reportsFrames ? this.shownTime : p.currentTime
    return 0
  }

  size(): { width: number; height: number } {
    const p = this.picture
    if (isFrameFeed(p)) return { width: p.frame?.displayWidth ?? 0, height: p.frame?.displayHeight ?? 0 }
    if (isVideo(p)) return { width: p.videoWidth, height: p.videoHeight }
    const s = p as { width: number; height: number }
    return { width: s.width, height: s.height }
  }

  upload(): boolean {
    const p = this.picture
    const source = (isFrameFeed(p) ? p.frame : p) as TexImageSource | null
    if (!source) return false
    try {
      const { width, height } = this.size()
      if (!(width > 0 && height > 0)) throw new Error('the picture has no size')
      const limit = this.caps.maxTextureSize
      let picture: TexImageSource = source
      if (width > limit || height > limit) {
        const scale = limit / Math.max(width, height)
        const canvas = document.createElement('canvas')
        canvas.width = Math.max(1, Math.floor(width * scale))
        canvas.height = Math.max(1, Math.floor(height * scale))
        canvas.getContext('2d')!.drawImage(source as CanvasImageSource, 0, 0, canvas.width, canvas.height)
        picture = canvas
      }
      this.replace(picture)
    } catch (error) {
      this.error = error
      console.warn(
        '[lumivora-engine] video frame ' + JSON.stringify({ error: String((error as Error)?.message ?? error) }),
      )
      return false
    }
    this.error = null
    this.pending = false
    const t = isFrameFeed(p) ? p.time : isVideo(p) ? (this.reportsFrames ? this.shownTime : p.currentTime) : 0
    this.shownTime = t
    this.uploadedTime = t
    return true
  }

  private replace(picture: TexImageSource): void {
    const gl = this.gl
    const w =
      (picture as VideoFrame).displayWidth ??
      (picture as HTMLVideoElement).videoWidth ??
      (picture as { width: number }).width
    const h =
      (picture as VideoFrame).displayHeight ??
      (picture as HTMLVideoElement).videoHeight ??
      (picture as { height: number }).height
    if (this.texture && this.texture.width === w && this.texture.height === h) {
      gl.bindTexture(gl.TEXTURE_2D, this.texture.texture)
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false)
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture)
      return
    }
    deleteTexture(gl, this.texture)
    this.texture = null
    const record = createTexture(gl, this.caps, picture as never, { mipmaps: false })
    this.texture = { ...record, width: w, height: h }
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    for (const off of this.off) off()
    deleteTexture(this.gl, this.texture)
    this.texture = null
  }
}
