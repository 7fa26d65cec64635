// The camera's orientation samples as a turn of the stitched sphere: stabilised (the shake taken
// out, the smoothed motion kept) and levelled (only the heading kept).
import { base64ToBytes } from '../backend/base64'
import { mul, transpose, type Mat3 } from './calibration'

export interface VideoMotion {
  start: number
  rate: number
  count: number
  orientations: string
}

export interface MotionSettings {
  stabilize: boolean
  level: boolean
}

export const MOTION_KEY = 'lumivora.video.motion'
const DEFAULTS: MotionSettings = { stabilize: true, level: true }
const SIGMA_SECONDS = 0.8

type Quat = [number, number, number, number] // w, x, y, z

export function loadMotionSettings(storage: Pick<Storage, 'getItem'> | null = safeStorage()): MotionSettings {
  try {
    const value = JSON.parse(storage?.getItem(MOTION_KEY) ?? 'null')
    if (value && typeof value === 'object' && typeof value.stabilize === 'boolean' && typeof value.level === 'boolean')
      return { stabilize: value.stabilize, level: value.level }
  } catch {
    // unreadable: the defaults
  }
  return { ...DEFAULTS }
}

export function saveMotionSettings(
  settings: MotionSettings,
  storage: Pick<Storage, 'setItem'> | null = safeStorage(),
): void {
  try {
    storage?.setItem(MOTION_KEY, JSON.stringify({ stabilize: settings.stabilize, level: settings.level }))
  } catch {
    // a full or refused storage keeps the choice for this screen only
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function motionNote(hasMotion: boolean, settings: MotionSettings): string {
  if (!hasMotion) return 'Exported as filmed.'
  const effects = [settings.stabilize ? 'stabilized' : null, settings.level ? 'with a level horizon' : null].filter(
    Boolean,
  )
  if (!effects.length) return 'Exported as filmed: Stabilize and Level horizon are off.'
  return `Exported ${effects.join(' and ')}, as the player shows it.`
}

const normalise = (q: Quat): Quat => {
  const n = Math.hypot(...q) || 1
  return [q[0] / n, q[1] / n, q[2] / n, q[3] / n]
}
const dot = (a: Quat, b: Quat) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]

export function quatMatrix([w, x, y, z]: Quat): Mat3 {
  return [
    1 - 2 * (y * y + z * z),
    2 * (x * y - w * z),
    2 * (x * z + w * y),
    2 * (x * y + w * z),
    1 - 2 * (x * x + z * z),
    2 * (y * z - w * x),
    2 * (x * z - w * y),
    2 * (y * z + w * x),
    1 - 2 * (x * x + y * y),
  ]
}

function heading(q: Quat): number {
  const m = quatMatrix(q)
  // third column
  const cx = m[2]
  const cy = m[5]
  const cz = m[8]
  return Math.abs(cy) < 0.9 ? Math.atan2(cx, cz) : Math.atan2(-m[6], m[0])
}

const yawMatrix = (h: number): Mat3 => [Math.cos(h), 0, Math.sin(h), 0, 1, 0, -Math.sin(h), 0, Math.cos(h)]

export class MotionTrack {
  private headings: number[] | null = null
  private smoothHeadings: number[] | null = null
  private smoothQuats: Quat[] | null = null

  constructor(
    readonly start: number,
    readonly rate: number,
    readonly quats: Quat[],
  ) {}

  private position(t: number): [number, number, number] {
    const n = this.quats.length
    const u = Math.min(n - 1, Math.max(0, (t - this.start) * this.rate))
    const i = Math.floor(u)
    return [i, Math.min(i + 1, n - 1), u - i]
  }

  private scalarAt(series: number[], t: number): number {
    const [i, j, f] = this.position(t)
    return series[i] + (series[j] - series[i]) * f
  }

  private quatAt(series: Quat[], t: number): Quat {
    const [i, j, f] = this.position(t)
    const a = series[i]
    let b = series[j]
    if (dot(a, b) < 0) b = [-b[0], -b[1], -b[2], -b[3]]
    return normalise([
      a[0] + (b[0] - a[0]) * f,
      a[1] + (b[1] - a[1]) * f,
      a[2] + (b[2] - a[2]) * f,
      a[3] + (b[3] - a[3]) * f,
    ])
  }

  private kernel(): number[] {
    const sigma = SIGMA_SECONDS * this.rate
    const reach = Math.max(1, Math.ceil(3 * sigma))
    return Array.from({ length: reach + 1 }, (_, n) => Math.exp(-(n * n) / (2 * sigma * sigma)))
  }

  /** Headings of every sample, unwrapped so that neighbours never differ by more than half a turn. */
  unwrappedHeadings(): number[] {
    if (this.headings) return this.headings
    const out: number[] = []
    for (const q of this.quats) {
      let h = heading(q)
      if (out.length) {
        const prev = out[out.length - 1]
        h += Math.round((prev - h) / (2 * Math.PI)) * 2 * Math.PI
      }
      out.push(h)
    }
    return (this.headings = out)
  }

  smoothedHeadings(): number[] {
    if (this.smoothHeadings) return this.smoothHeadings
    const h = this.unwrappedHeadings()
    const k = this.kernel()
    return (this.smoothHeadings = h.map((_, i) => {
      let sum = 0
      let weights = 0
      for (let n = -(k.length - 1); n < k.length; n++) {
        const j = i + n
        if (j < 0 || j >= h.length) continue
        sum += h[j] * k[Math.abs(n)]
        weights += k[Math.abs(n)]
      }
      return sum / weights
    }))
  }

  smoothedQuats(): Quat[] {
    if (this.smoothQuats) return this.smoothQuats
    const q = this.quats
    const k = this.kernel()
    return (this.smoothQuats = q.map((centre, i) => {
      const acc: Quat = [0, 0, 0, 0]
      for (let n = -(k.length - 1); n < k.length; n++) {
        const j = i + n
        if (j < 0 || j >= q.length) continue
        const s = dot(q[j], centre) < 0 ? -1 : 1
        const w = k[Math.abs(n)] * s
        for (let c = 0; c < 4; c++) acc[c] += q[j][c] * w
      }
      return normalise(acc)
    }))
  }

  /** The rotation applied to the sphere at time t (seconds), or null with both effects off. */
  turn(t: number, settings: MotionSettings): Mat3 | null {
    if (!settings.stabilize && !settings.level) return null
    const r = quatMatrix(this.quatAt(this.quats, t))
    let a: Mat3
    if (settings.level) {
      const h = settings.stabilize ? this.scalarAt(this.smoothedHeadings(), t) : heading(this.quatAt(this.quats, t))
      a = yawMatrix(h)
    } else {
      a = quatMatrix(this.quatAt(this.smoothedQuats(), t))
    }
    return mul(transpose(r), a)
  }
}

export function parseMotion(motion: VideoMotion | null | undefined): MotionTrack | null {
  if (!motion || typeof motion.orientations !== 'string') return null
  if (!(motion.count > 1) || !Number.isInteger(motion.count) || !(motion.rate > 0)) return null
  let bytes: Uint8Array
  try {
    bytes = base64ToBytes(motion.orientations)
  } catch {
    return null
  }
  if (bytes.length !== motion.count * 8) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const quats: Quat[] = []
  for (let i = 0; i < motion.count; i++) {
    const at = i * 8
    quats.push(normalise([0, 2, 4, 6].map((o) => view.getInt16(at + o, true) / 32767) as Quat))
  }
  return new MotionTrack(Number.isFinite(motion.start) ? motion.start : 0, motion.rate, quats)
}
