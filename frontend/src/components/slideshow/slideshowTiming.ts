// Slide timing and the pass duration text.
import type { PhotoRecord } from '../../model/types'

export const isTurningPhoto = (photo: Pick<PhotoRecord, 'kind'>) => photo.kind === 'sphere360'

export const turnMs = (turnSpeed: number) => Math.round((360 / turnSpeed) * 1000)
export const stillMs = (otherSeconds: number) => otherSeconds * 1000
/** How long a turning photo may take before the slideshow moves on anyway. */
export const turnLimitMs = (turnSpeed: number) => 2 * turnMs(turnSpeed) + 10000

export function passMs(photos: readonly Pick<PhotoRecord, 'kind'>[], turnSpeed: number, otherSeconds: number): number {
  return photos.reduce((sum, photo) => sum + (isTurningPhoto(photo) ? turnMs(turnSpeed) : stillMs(otherSeconds)), 0)
}

export function formatPassDuration(ms: number): string {
  const s = Math.max(1, Math.round(ms / 1000))
  if (s < 60) return `${s} s`
  const m = Math.round(s / 60)
  if (m < 60) return `${m} min`
  const h = Math.floor(m / 60)
  const r = m % 60
  return r === 0 ? `${h} h` : `${h} h ${r} min`
}

/** The signed shortest turn from one yaw to the next, in degrees. */
export const yawStep = (from: number, to: number) => ((((to - from + 540) % 360) + 360) % 360) - 180

/** The time budget of one slide: runs, pauses with what is left, resumes, and calls back once. */
export class SlideClock {
  private budget = 0
  private startedAt = 0
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private readonly onElapsed: () => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  get running(): boolean {
    return this.timer !== null
  }

  /** Sets a new budget without running it yet. */
  set(budgetMs: number): void {
    this.stop()
    this.budget = Math.max(0, budgetMs)
  }

  start(budgetMs: number): void {
    this.set(budgetMs)
    this.startedAt = this.now()
    this.timer = setTimeout(() => {
      this.timer = null
      this.budget = 0
      this.onElapsed()
    }, this.budget)
  }

  /** Stops and keeps what is left of the budget. */
  pause(): void {
    if (!this.timer) return
    this.budget = Math.max(0, this.budget - (this.now() - this.startedAt))
    this.stop()
  }

  resume(): void {
    if (!this.timer) this.start(this.budget)
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }
}

/** Adds up how far the view turned from yaw samples; a full turn is 360 degrees either way. */
export class TurnTracker {
  angle = 0
  private last: number | null = null

  reset(): void {
    this.angle = 0
    this.last = null
  }

  /** Forgets the last sample, keeping the angle, so a pause does not count the time between. */
  rest(): void {
    this.last = null
  }

  sample(yaw: number): void {
    if (this.last !== null) this.angle += yawStep(this.last, yaw)
    this.last = yaw
  }

  get progress(): number {
    return Math.min(1, Math.abs(this.angle) / 360)
  }

  get complete(): boolean {
    return Math.abs(this.angle) >= 360
  }
}
