// Numeric tweens on an explicit clock (seconds), advanced once per frame by the viewer.
import { easing as easingOf, type Easing } from './easing'

export interface TweenOptions {
  duration?: number
  delay?: number
  easing?: string | Easing
  onUpdate?: () => void
  /** Clock reading the tween starts from, when it must share one with other work (default: now). */
  at?: number
}

interface Entry {
  target: Record<string, unknown>
  key: string
  from: number
  to: number
  start: number
  duration: number
  easing: Easing
  onUpdate?: () => void
  resolve: (finished: boolean) => void
}

export class Tweener {
  now = 0
  private entries: Entry[] = []

  /**
   * `clock` (seconds, the frames' time base) stamps the start of new tweens: the
   * last frame's time can be long past when the loop has been idle, and a tween
   * started from it would jump to its end on the next frame.
   */
  constructor(private readonly clock?: () => number) {}

  /** The reading new tweens start from: never before the last frame. */
  time(): number {
    return this.clock ? Math.max(this.now, this.clock()) : this.now
  }

  tween(target: object, values: Record<string, number>, options: TweenOptions = {}): Promise<boolean> {
    const record = target as Record<string, unknown>
    const duration = Math.max(0, options.duration ?? 0)
    const delay = Math.max(0, options.delay ?? 0)
    const curve = easingOf(options.easing)
    const start = (options.at ?? this.time()) + delay
    const parts = Object.entries(values).map(([key, to]) => {
      this.stop(target, key)
      const current = Number(record[key])
      const from = Number.isFinite(current) ? current : to
      if (!(duration > 0) && !(delay > 0)) {
        record[key] = to
        options.onUpdate?.()
        return Promise.resolve(true)
      }
      return new Promise<boolean>((resolve) => {
        this.entries.push({
          target: record,
          key,
          from,
          to,
          start,
          duration,
          easing: curve,
          onUpdate: options.onUpdate,
          resolve,
        })
      })
    })
    return Promise.all(parts).then((done) => done.every(Boolean))
  }

  /** Stops the target's tweens (of one key, or all); their promises resolve false. */
  stop(target: object, key?: string): void {
    this.entries = this.entries.filter((e) => {
      const hit = e.target === target && (key === undefined || e.key === key)
      if (hit) e.resolve(false)
      return !hit
    })
  }

  stopAll(): void {
    const entries = this.entries
    this.entries = []
    for (const e of entries) e.resolve(false)
  }

  get active(): boolean {
    return this.entries.length > 0
  }

  update(time: number): boolean {
    this.now = time
    const finished: Entry[] = []
    const updates = new Set<() => void>()
    for (const e of this.entries) {
      if (time < e.start) continue
      const progress = e.duration > 0 ? Math.min(1, (time - e.start) / e.duration) : 1
      e.target[e.key] = progress >= 1 ? e.to : e.from + (e.to - e.from) * e.easing(progress)
      if (progress >= 1) finished.push(e)
      if (e.onUpdate) updates.add(e.onUpdate)
    }
    if (finished.length) this.entries = this.entries.filter((e) => !finished.includes(e))
    for (const fn of updates) fn()
    for (const e of finished) e.resolve(true)
    return this.entries.length > 0
  }
}
