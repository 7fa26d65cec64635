// Animated view changes: looking to a direction, tweening view values, autorotation.
import { directionOf, normaliseYaw } from './camera'
import type { AutorotateSettings } from './autorotate'
import { motionProfile, type Easing } from './easing'
import { ViewerCore, type LookToOptions } from './viewerCore'

export abstract class ViewerMotion extends ViewerCore {
  protected stopInterruptibleMotion(): void {
    if (this.interruptibleMotion) this.stopMotion()
  }

  stopMotion(): void {
    this.motion.stopAll()
    this.interruptibleMotion = false
  }

  tweenView(
    values: Partial<
      Record<'yaw' | 'pitch' | 'roll' | 'fov' | 'tx' | 'ty' | 'tz' | 'distortion' | 'architectural', number>
    >,
    duration: number,
    easing?: string | Easing,
  ): Promise<boolean> {
    const s = this.state as unknown as Record<string, number>
    const current: Record<string, number> = {}
    for (const key of Object.keys(values)) current[key] = s[key]
    return this.motion.tween(current, values as Record<string, number>, {
      duration,
      easing,
      onUpdate: () => this.applyView(current),
    })
  }

  lookTo(target: { yaw?: number; pitch?: number; fov?: number }, options: LookToOptions = {}): Promise<boolean> {
    this.stopMotion()
    const s = this.state
    const goal: { yaw: number; pitch?: number; fov?: number } = { yaw: s.yaw }
    let difference = 0
    if (typeof target.yaw === 'number' && Number.isFinite(target.yaw)) {
      difference = normaliseYaw(target.yaw - s.yaw)
      if (options.longWay && difference !== 0) difference += difference > 0 ? -360 : 360
      goal.yaw = s.yaw + difference
    }
    if (typeof target.pitch === 'number' && Number.isFinite(target.pitch)) goal.pitch = target.pitch
    if (typeof target.fov === 'number' && Number.isFinite(target.fov)) goal.fov = target.fov
    const a = directionOf(s.yaw, s.pitch)
    const b = directionOf(goal.yaw, goal.pitch ?? s.pitch)
    let distance = (Math.acos(Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]))) * 180) / Math.PI
    if (options.longWay) distance = Math.max(distance, Math.abs(difference))
    if (goal.fov !== undefined) distance = Math.max(distance, Math.abs(goal.fov - s.fov))
    let duration = options.duration
    let easing = options.easing
    if (duration === undefined && options.motion) {
      const profile = motionProfile(distance, options.motion.accel, options.motion.brake, options.motion.maxSpeed)
      duration = profile.duration
      easing ??= profile.easing
    }
    duration ??= Math.min(3, 2 * Math.sqrt(distance / 720) + 0.1)
    easing ??= 'easeInOutQuad'
    this.interruptibleMotion = options.interruptible !== false
    this.autorotate.interrupt()
    return this.tweenView(goal, duration, easing).then((finished) => {
      if (!this.motion.active) this.interruptibleMotion = false
      return finished
    })
  }

  tween(target: object, values: Record<string, number>, duration: number, easing?: string | Easing): Promise<boolean> {
    return this.tweens.tween(target, values, { duration, easing, onUpdate: () => this.invalidate() })
  }

  setAutorotate(settings: Partial<AutorotateSettings>): void {
    this.autorotate.configure(settings)
    this.invalidate()
  }
}
