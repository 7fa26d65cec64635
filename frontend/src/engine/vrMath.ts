// The arithmetic of headset and phone viewing: head poses into the engine's yaw, pitch and roll,
// phone orientation angles into a pose, the phone-viewer lens, and the gaze cursor's dwell.
import { DEG, rotationOf, yawPitchOf, type Mat3, type Vec3 } from './camera'

export interface Quaternion {
  x: number
  y: number
  z: number
  w: number
}

export interface HeadAngles {
  yaw: number
  pitch: number
  roll: number
}

/** Metres of a headset in world units, with its up and back axes turned into the engine's down and forward. */
export const HEADSET_SCALE = 100
export const STEREO_EYE_OFFSET = 3.2

export function headsetPoint(p: { x: number; y: number; z: number }): Vec3 {
  return [HEADSET_SCALE * p.x, -HEADSET_SCALE * p.y, -HEADSET_SCALE * p.z]
}

/** Row-major rotation matrix of a unit quaternion. */
export function quaternionMatrix({ x, y, z, w }: Quaternion): Mat3 {
  return [
    1 - 2 * (y * y + z * z),
    2 * (x * y - z * w),
    2 * (x * z + y * w),
    2 * (x * y + z * w),
    1 - 2 * (x * x + z * z),
    2 * (y * z - x * w),
    2 * (x * z - y * w),
    2 * (y * z + x * w),
    1 - 2 * (x * x + y * y),
  ]
}

/** A pose's rotation in the engine's frame: F R-transposed F with F = diag(1, -1, -1). */
export function engineRotation(q: Quaternion): Mat3 {
  const r = quaternionMatrix(q)
  const f = [1, -1, -1]
  const m = new Array<number>(9) as Mat3
  for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) m[i * 3 + j] = f[i] * r[j * 3 + i] * f[j]
  return m
}

/** Yaw, pitch and roll of an engine rotation (rows: right, down, forward). */
export function anglesOf(m: Mat3): HeadAngles {
  const { yaw, pitch } = yawPitchOf(m[6], m[7], m[8])
  const plain = rotationOf(yaw, pitch, 0)
  const right = m[0] * plain[0] + m[1] * plain[1] + m[2] * plain[2]
  const down = m[0] * plain[3] + m[1] * plain[4] + m[2] * plain[5]
  return { yaw, pitch, roll: Math.atan2(down, right) / DEG }
}

/** The rotation turned by `degrees` about the vertical axis. */
export function turnRows(m: Mat3, degrees: number): Mat3 {
  const c = Math.cos(degrees * DEG)
  const s = Math.sin(degrees * DEG)
  const out = [...m] as Mat3
  for (let row = 0; row < 3; row++) {
    const x = m[row * 3]
    const z = m[row * 3 + 2]
    out[row * 3] = c * x + s * z
    out[row * 3 + 2] = -s * x + c * z
  }
  return out
}

/** A point turned by `degrees` about the vertical axis, the same turn as `turnRows`. */
export function turnPoint(p: Vec3, degrees: number): Vec3 {
  const c = Math.cos(degrees * DEG)
  const s = Math.sin(degrees * DEG)
  return [c * p[0] + s * p[2], p[1], -s * p[0] + c * p[2]]
}

function multiply(a: Quaternion, b: Quaternion): Quaternion {
  return {
    x: a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y,
    y: a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z,
    z: a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x,
    w: a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  }
}

/**
 * The pose of a phone from its orientation angles (degrees) and the screen's angle: Euler
 * angles beta about x, alpha about y, -gamma about z in the order Y, X, Z, then the camera
 * looking out of the back of the device, then the screen's turn.
 */
export function deviceQuaternion(alpha: number, beta: number, gamma: number, screenAngle: number): Quaternion {
  const hx = (beta * DEG) / 2
  const hy = (alpha * DEG) / 2
  const hz = (-gamma * DEG) / 2
  const [c1, s1] = [Math.cos(hx), Math.sin(hx)]
  const [c2, s2] = [Math.cos(hy), Math.sin(hy)]
  const [c3, s3] = [Math.cos(hz), Math.sin(hz)]
  const euler: Quaternion = {
    x: s1 * c2 * c3 + c1 * s2 * s3,
    y: c1 * s2 * c3 - s1 * c2 * s3,
    z: c1 * c2 * s3 - s1 * s2 * c3,
    w: c1 * c2 * c3 + s1 * s2 * s3,
  }
  const back: Quaternion = { x: -Math.SQRT1_2, y: 0, z: 0, w: Math.SQRT1_2 }
  const h = (-screenAngle * DEG) / 2
  const screen: Quaternion = { x: 0, y: 0, z: Math.sin(h), w: Math.cos(h) }
  return multiply(multiply(euler, back), screen)
}

/** The scale s with s (1 + k1 s^2 + k2 s^4) = tan(fov / 2), by Newton's method. */
export function lensScale(fov: number, k1: number, k2: number): number {
  const target = Math.tan((fov * DEG) / 2)
  let s = target
  for (let i = 0; i < 20; i++) {
    const f = s * (1 + k1 * s * s + k2 * s ** 4) - target
    const df = 1 + 3 * k1 * s * s + 5 * k2 * s ** 4
    const next = s - f / df
    const change = Math.abs(next - s)
    s = next
    if (change < 1e-9) break
  }
  return s
}

/** Side of each square eye picture for a drawing buffer of w x h. */
export function eyeTargetSize(width: number, height: number, maxTextureSize: number): number {
  const half = Math.floor(width / 2)
  return Math.min(maxTextureSize, Math.max(64, Math.round(Math.max(half, height) * 1.25)))
}

export interface LensPreset {
  fov: number
  k1: number
  k2: number
}

export const PHONE_VIEWER_LENS: LensPreset = { fov: 80, k1: 0.441, k2: 0.156 }
export const PLAIN_LENS: LensPreset = { fov: 90, k1: 0, k2: 0 }

/**
 * Dwell-to-click of the gaze cursor: a clickable target under the gaze fills the ring over
 * `dwellTime` seconds and is clicked once, shortly after; it clicks again only after the gaze
 * has left it and come back.
 */
export class GazeDwell<T> {
  target: T | null = null
  since = 0
  progress = 0
  private fired = false

  constructor(public dwellTime = 2) {}

  /** Returns the target to click now, if any. */
  update(target: T | null, clickable: boolean, now: number): T | null {
    const counted = clickable ? target : null
    if (counted !== this.target) {
      this.target = counted
      this.since = now
      this.progress = 0
      this.fired = false
    }
    if (!this.target) return null
    const seconds = now - this.since
    this.progress = Math.min(1, seconds / this.dwellTime)
    if (!this.fired && seconds >= this.dwellTime + 0.1) {
      this.fired = true
      return this.target
    }
    return null
  }

  reset(): void {
    this.target = null
    this.progress = 0
    this.fired = false
  }
}
