// Turns the view slowly after a period without input.
import { DEG } from './camera'
import type { ViewState } from './viewState'

export interface AutorotateSettings {
  enabled: boolean
  /** Seconds without input before turning starts. */
  waitTime: number
  accel: number
  /** Degrees per second; negative turns left. */
  speed: number
  /** Pitch to return to; null leaves the pitch alone. */
  horizon: number | null
  /** Field of view to drift to; null leaves it alone. */
  toFov: number | null
  zoomSlowdown: boolean
}

export const AUTOROTATE_DEFAULTS: Readonly<AutorotateSettings> = Object.freeze({
  enabled: false,
  waitTime: 1.5,
  accel: 1,
  speed: 10,
  horizon: 0,
  toFov: null,
  zoomSlowdown: true,
})

type ViewPart = Pick<ViewState, 'yaw' | 'pitch' | 'fov' | 'fovMin' | 'fovMax'>

const toward = (from: number, to: number, rate: number, limit: number) => {
  const delta = (to - from) * rate
  return from + Math.sign(delta) * Math.min(Math.abs(delta), limit)
}

export class Autorotate {
  settings: AutorotateSettings = { ...AUTOROTATE_DEFAULTS }
  idle = 0
  velocity = 0
  private lastInput: number
  rotating = false

  constructor(private readonly clock: () => number = () => performance.now()) {
    this.lastInput = clock()
  }

  get active(): boolean {
    return this.settings.enabled
  }

  configure(partial: Partial<AutorotateSettings>): void {
    const wasOn = this.settings.enabled
    this.settings = { ...this.settings, ...partial }
    if (!wasOn && this.settings.enabled) this.idle = (this.clock() - this.lastInput) / 1000
  }

  interrupt(): void {
    this.idle = 0
    this.velocity = 0
    this.rotating = false
    this.lastInput = this.clock()
  }

  update(dt: number, view: ViewPart): Partial<ViewPart> | null {
    const s = this.settings
    if (!s.enabled) {
      this.velocity = 0
      this.rotating = false
      return null
    }
    this.idle += dt
    if (this.idle < s.waitTime) return null
    this.rotating = true
    const change = s.accel * s.accel * dt
    if (this.velocity < s.speed) this.velocity = Math.min(s.speed, this.velocity + change)
    else if (this.velocity > s.speed) this.velocity = Math.max(s.speed, this.velocity - change)
    let step = this.velocity * dt
    if (s.zoomSlowdown) step *= Math.tan(Math.min(view.fov / 2, 45) * DEG)
    const result: Partial<ViewPart> = { yaw: view.yaw + step }
    const limit = Math.abs(step)
    if (s.horizon !== null && view.pitch !== s.horizon) result.pitch = toward(view.pitch, s.horizon, dt, limit)
    if (s.toFov !== null) {
      const target = Math.min(view.fovMax, Math.max(view.fovMin, s.toFov))
      if (view.fov !== target) result.fov = toward(view.fov, target, dt, limit)
    }
    return result
  }
}
