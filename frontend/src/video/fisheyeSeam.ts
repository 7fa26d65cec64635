// The measured seam of a playing two-lens recording: when to read the lenses' agreement (a reading
// every 100 ms while playing, one on every jump, one on the still frame after playback stops),
// the tracker that turns readings into the values drawn, and the seam texture that holds them.
import type { LensDraw, Mat3 } from './calibration'
import {
  SEAM_FOLLOW_SECONDS,
  SEAM_READ_INTERVAL_MS,
  SEAM_SETTLE_MS,
  seamAxes,
  seamTexels,
  SeamTracker,
  type SeamDepth,
  type SeamReading,
} from './seam'
import { createSeamTexture, SeamGauge, writeSeamTexture, type SeamLenses } from './seamGauge'
import type { GL } from '../engine/gl'

type Mode = 'follows' | 'alone' | 'stays'

export interface SeamPictures {
  /** The lens textures as they are now (null until every lens has one). */
  lenses(): SeamLenses | null
  /** Every picture plays on (a feed whose decoder plays, a video that is not paused or ended). */
  flowing(): boolean
  /** Lens 0's uploaded time (seconds). */
  time(): number
  redraw(): void
}

/** True when the time t1 carries on from t0: later, by at most the follow window. */
export const followsOn = (t0: number, t1: number) => t1 > t0 && t1 - t0 <= SEAM_FOLLOW_SECONDS

/** Whether a fisheye scene measures its seam: asked for, two lenses, and lens positions known. */
export function measuresSeam(lenses: readonly LensDraw[], stitchDistance: unknown): boolean {
  return (
    stitchDistance === 'measured' &&
    lenses.length === 2 &&
    lenses.some((l) => !!l.position && l.position.some((v) => v !== 0))
  )
}

export class LiveSeam {
  readonly axes: Mat3
  readonly tracker = new SeamTracker()
  readonly texture: WebGLTexture
  private readonly gauge: SeamGauge
  private lastTime = NaN
  private lastWall = -Infinity
  private running: { time: number; mode: Mode } | null = null
  private settleTimer: ReturnType<typeof setTimeout> | null = null
  private texels = ''
  private disposed = false

  constructor(
    private readonly gl: GL,
    lenses: readonly LensDraw[],
    private readonly pictures: SeamPictures,
  ) {
    this.axes = seamAxes(lenses)
    this.gauge = new SeamGauge(gl)
    try {
      this.texture = createSeamTexture(gl)
    } catch (error) {
      this.gauge.dispose()
      throw error
    }
  }

  /** The first reading, of the pictures as loaded. */
  begin(): void {
    this.readNow(this.pictures.time(), 'alone')
  }

  /** Takes a finished copy-out, with the time and mode it was started with. */
  collect(): void {
    if (!this.running) return
    const reading = this.gauge.finish()
    if (reading) this.apply(reading, this.running.time, this.running.mode)
    if (reading || !this.gauge.pending) this.running = null
  }

  /** Before new frames replace the textures: a due reading of the frame still in them. */
  beforeUpload(t0: number): void {
    if (this.gauge.asynchronous || !this.due() || t0 === this.lastTime) return
    this.readNow(t0, 'follows')
  }

  /** After new frames went up: lens 0 moved from t0 to t1. */
  afterUpload(t0: number, t1: number): void {
    if (followsOn(t0, t1)) {
      if (this.due() && this.gauge.asynchronous && !this.running) this.startRead(t1, 'follows')
      this.armSettle()
      return
    }
    if (t1 === t0 && !this.due()) return
    if (!this.gauge.asynchronous || !this.pictures.flowing()) this.readNow(t1, 'alone')
    else if (t1 !== t0 || !this.running) this.startRead(t1, 'alone')
    this.armSettle()
  }

  /** The values to draw for picture time t. */
  depthAt(t: number, now: number): SeamDepth {
    const depth = this.tracker.depthAt(t, now)
    const texels = seamTexels(depth)
    const key = texels.join(',')
    if (key !== this.texels) {
      writeSeamTexture(this.gl, this.texture, texels)
      this.texels = key
    }
    return depth
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    if (this.settleTimer) clearTimeout(this.settleTimer)
    this.settleTimer = null
    this.gauge.dispose()
    this.gl.deleteTexture(this.texture)
  }

  /** Set by the source: what to do when a step fails (drop the seam, draw at the fixed distance). */
  onFailure: (error: unknown) => void = () => undefined

  private due(): boolean {
    return performance.now() - this.lastWall >= SEAM_READ_INTERVAL_MS
  }

  private readNow(time: number, mode: Mode): void {
    const lenses = this.pictures.lenses()
    if (!lenses) return
    this.running = null
    this.gauge.cancel()
    this.apply(this.gauge.read(lenses, this.axes), time, mode)
  }

  private startRead(time: number, mode: Mode): void {
    const lenses = this.pictures.lenses()
    if (!lenses) return
    if (this.gauge.start(lenses, this.axes)) {
      this.running = { time, mode }
      this.lastWall = performance.now()
    }
  }

  private apply(reading: SeamReading, time: number, mode: Mode): void {
    const now = performance.now()
    if (mode === 'stays') this.tracker.stay(reading, time, now)
    else this.tracker.read(reading, time, mode === 'alone')
    this.lastTime = time
    this.lastWall = now
    this.pictures.redraw()
  }

  private armSettle(): void {
    if (this.settleTimer) clearTimeout(this.settleTimer)
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null
      if (this.disposed) return
      if (this.pictures.flowing()) return this.armSettle()
      const t = this.pictures.time()
      if (t === this.lastTime || this.running?.time === t) return
      try {
        this.readNow(t, 'stays')
      } catch (error) {
        this.onFailure(error)
      }
    }, SEAM_SETTLE_MS)
  }
}
