// How far away the scene is around the seam ring of a two-lens recording: readings of how well
// the two lenses agree at nine trial distances, a ring path over the 32 sectors that picks one
// distance per sector, and a tracker that smooths the choice over time for drawing.
import { mul, transpose, type LensDraw, type Mat3 } from './calibration'

export const SEAM_PARTS = 32
export const SEAM_INVERSE_DISTANCES = [0, 0.1, 0.2, 1 / 3, 0.5, 0.7, 1, 1.4, 2] as const
export const SEAM_MAX_INVERSE = 8
export const SEAM_BAND = [Math.sin((12 * Math.PI) / 180), Math.sin((40 * Math.PI) / 180)] as const
export const SEAM_SECTOR_PIXELS = 24
export const SEAM_TRIAL_ROWS = 33
/** Half the span across the seam that the measuring rows cover (degrees). */
export const SEAM_ACROSS_DEGREES = (4 * 33) / 32
export const SEAM_PICTURE_WIDTH = SEAM_PARTS * SEAM_SECTOR_PIXELS
export const SEAM_PICTURE_HEIGHT = SEAM_INVERSE_DISTANCES.length * SEAM_TRIAL_ROWS
/** Milliseconds between two readings while playing, and the still wait before a re-measure. */
export const SEAM_READ_INTERVAL_MS = 100
export const SEAM_SETTLE_MS = 250
/** A reading follows the previous one when it is later by at most this (seconds). */
export const SEAM_FOLLOW_SECONDS = 0.5

const USUAL_INVERSE = 0.5
const LEAST_VARIANCE = 9
const LEAST_SAMPLES = (SEAM_SECTOR_PIXELS * SEAM_TRIAL_ROWS) / 8
const SMOOTHNESS = 0.05
const PREFERENCE = 1e-4
const HYSTERESIS = 0.03
const AVERAGING_SECONDS = 1.2
const GLIDE_SECONDS = 0.4
const GLIDE_SPEED = 0.5

export interface SeamReading {
  /** costs[sector][trial]: 1 − correlation of the lenses' brightness. */
  costs: number[][]
  /** Whether a sector held enough texture to tell anything. */
  tells: boolean[]
}

export interface SeamDepth {
  inverse: number[]
  base: number
}

/** The seam's frame: third row the direction between the lens axes, the first two span the ring. */
export function seamAxes(lenses: readonly Pick<LensDraw, 'rotation'>[]): Mat3 {
  const axis = (l: Pick<LensDraw, 'rotation'>) => [l.rotation[6], l.rotation[7], l.rotation[8]]
  let a = axis(lenses[0])
  if (lenses.length > 1) {
    const b = axis(lenses[1])
    a = [b[0] - a[0], b[1] - a[1], b[2] - a[2]]
  }
  const length = Math.hypot(a[0], a[1], a[2])
  a = length > 1e-9 ? a.map((v) => v / length) : [0, 0, 1]
  const start = Math.abs(a[0]) >= 0.9 ? [0, 1, 0] : [1, 0, 0]
  const along = start[0] * a[0] + start[1] * a[1] + start[2] * a[2]
  let f = [start[0] - along * a[0], start[1] - along * a[1], start[2] - along * a[2]]
  const fl = Math.hypot(f[0], f[1], f[2])
  f = f.map((v) => v / fl)
  const g = [a[1] * f[2] - a[2] * f[1], a[2] * f[0] - a[0] * f[2], a[0] * f[1] - a[1] * f[0]]
  return [...f, ...g, ...a]
}

/**
 * Costs of one measuring picture (RGBA rows as read back: strip t holds trial t; R and G the two
 * lenses' brightness, B at least 128 where both lenses see the direction).
 */
export function seamReading(pixels: Uint8Array | Uint8ClampedArray): SeamReading {
  const trials = SEAM_INVERSE_DISTANCES.length
  const costs: number[][] = []
  const tells: boolean[] = []
  for (let sector = 0; sector < SEAM_PARTS; sector++) {
    const row: number[] = []
    let telling = true
    for (let trial = 0; trial < trials; trial++) {
      let n = 0,
        sa = 0,
        sb = 0,
        saa = 0,
        sbb = 0,
        sab = 0
      for (let y = trial * SEAM_TRIAL_ROWS; y < (trial + 1) * SEAM_TRIAL_ROWS; y++) {
        let at = (y * SEAM_PICTURE_WIDTH + sector * SEAM_SECTOR_PIXELS) * 4
        for (let x = 0; x < SEAM_SECTOR_PIXELS; x++, at += 4) {
          if (pixels[at + 2] < 128) continue
          const a = pixels[at]
          const b = pixels[at + 1]
          n++
          sa += a
          sb += b
          saa += a * a
          sbb += b * b
          sab += a * b
        }
      }
      const va = n ? saa / n - (sa / n) ** 2 : 0
      const vb = n ? sbb / n - (sb / n) ** 2 : 0
      if (n < LEAST_SAMPLES || va < LEAST_VARIANCE || vb < LEAST_VARIANCE) {
        telling = false
        row.push(0)
        continue
      }
      row.push(1 - (sab / n - (sa / n) * (sb / n)) / Math.sqrt(va * vb))
    }
    tells.push(telling)
    costs.push(telling ? row : row.map(() => 0))
  }
  return { costs, tells }
}

/**
 * The trial per sector that best trades the sectors' costs against smoothness around the ring
 * (sector 31 neighbours sector 0), a slight pull to the usual distance and, given a previous
 * path, a bonus for keeping it.
 */
export function seamPath(
  costs: readonly (readonly number[])[],
  weights: readonly number[],
  trials: readonly number[] = SEAM_INVERSE_DISTANCES,
  usual = USUAL_INVERSE,
  previous: readonly number[] | null = null,
): number[] {
  const parts = costs.length
  const count = trials.length
  const unary = (i: number, t: number) =>
    costs[i][t] * weights[i] +
    Math.abs(trials[t] - usual) * PREFERENCE -
    (previous && previous[i] === t ? HYSTERESIS : 0)
  const pair = (a: number, b: number) => Math.abs(trials[a] - trials[b]) * SMOOTHNESS
  let best = Infinity
  let bestPath: number[] = new Array(parts).fill(0)
  for (let start = 0; start < count; start++) {
    let sums = trials.map((_, t) => (t === start ? unary(0, t) : Infinity))
    const from: number[][] = []
    for (let i = 1; i < parts; i++) {
      const next: number[] = []
      const links: number[] = []
      for (let t = 0; t < count; t++) {
        let low = Infinity
        let link = 0
        for (let s = 0; s < count; s++) {
          const v = sums[s] + pair(s, t)
          if (v < low) {
            low = v
            link = s
          }
        }
        next.push(low + unary(i, t))
        links.push(link)
      }
      from.push(links)
      sums = next
    }
    let end = 0
    let closed = Infinity
    for (let t = 0; t < count; t++) {
      const v = sums[t] + pair(t, start)
      if (v < closed) {
        closed = v
        end = t
      }
    }
    if (closed < best) {
      best = closed
      const path = new Array(parts)
      path[parts - 1] = end
      for (let i = parts - 1; i > 0; i--) path[i - 1] = from[i - 1][path[i]]
      bestPath = path
    }
  }
  return bestPath
}

const median17 = (values: readonly number[]) => [...values].sort((a, b) => a - b)[16]

/** The seam choice over time: averaged readings, the chosen path, and the values drawn now. */
export class SeamTracker {
  average: number[][] = Array.from({ length: SEAM_PARTS }, () => SEAM_INVERSE_DISTANCES.map(() => 0))
  weight: number[] = new Array(SEAM_PARTS).fill(0)
  path: number[] | null = null
  chosen: number[] = new Array(SEAM_PARTS).fill(USUAL_INVERSE)
  drawn: number[] = new Array(SEAM_PARTS).fill(USUAL_INVERSE)
  base = USUAL_INVERSE
  readTime = -Infinity
  drawnTime = -Infinity
  /** Wall time (ms) of the last drawn step. */
  drawnAt = 0
  started = false
  afresh = true
  staying = false

  /** A reading taken while playing (`alone` when it does not follow on from the last one). */
  read(reading: SeamReading, t: number, alone: boolean): void {
    const follows = !alone && this.started && t > this.readTime && t - this.readTime <= SEAM_FOLLOW_SECONDS
    const weight = follows ? 1 - Math.exp(-(t - this.readTime) / AVERAGING_SECONDS) : 1
    this.take(reading, weight)
    this.choose(follows)
    if (!follows) this.afresh = true
    this.staying = false
    this.readTime = t
    this.started = true
  }

  /** A reading of a still frame: taken whole, then glided to in wall time. */
  stay(reading: SeamReading, t: number, now: number): void {
    this.take(reading, 1)
    this.choose(false)
    if (!this.started) this.afresh = true
    this.staying = true
    this.drawnAt = now
    this.readTime = t
    this.started = true
  }

  private take(reading: SeamReading, w: number): void {
    for (let i = 0; i < SEAM_PARTS; i++) {
      if (!reading.tells[i]) {
        this.weight[i] *= 1 - w
        continue
      }
      const rate = this.weight[i] < 1e-6 ? 1 : w
      this.average[i] = this.average[i].map((v, t) => v + (reading.costs[i][t] - v) * rate)
      this.weight[i] += (1 - this.weight[i]) * w
    }
  }

  private choose(keep: boolean): void {
    this.path = seamPath(this.average, this.weight, SEAM_INVERSE_DISTANCES, USUAL_INVERSE, keep ? this.path : null)
    this.chosen = this.path.map((t) => SEAM_INVERSE_DISTANCES[t])
  }

  /** The values to draw for picture time t (seconds) at wall time now (ms). */
  depthAt(t: number, now: number): SeamDepth {
    if (this.afresh || t < this.drawnTime || t > this.drawnTime + SEAM_FOLLOW_SECONDS) {
      this.drawn = [...this.chosen]
      this.afresh = false
    } else {
      const step = t > this.drawnTime ? t - this.drawnTime : this.staying ? (now - this.drawnAt) / 1000 : 0
      if (step <= 0) return { inverse: this.drawn, base: this.base }
      const share = 1 - Math.exp(-step / GLIDE_SECONDS)
      const limit = GLIDE_SPEED * step
      this.drawn = this.drawn.map((v, i) => {
        const gap = this.chosen[i] - v
        const moved = v + Math.max(-limit, Math.min(limit, gap * share))
        return Math.abs(this.chosen[i] - moved) < 0.001 ? this.chosen[i] : moved
      })
    }
    this.drawnTime = t
    this.drawnAt = now
    this.base = median17(this.drawn)
    return { inverse: this.drawn, base: this.base }
  }

  get gliding(): boolean {
    return this.staying && !this.afresh && this.drawn.some((v, i) => v !== this.chosen[i])
  }
}

/** 32 × 1 RGBA texels: each inverse distance over 8 m⁻¹ as a 16-bit value in red (high) and green. */
export function seamTexels(depth: SeamDepth): Uint8Array {
  const texels = new Uint8Array(SEAM_PARTS * 4)
  depth.inverse.forEach((inverse, i) => {
    const v = Math.round(Math.min(1, Math.max(0, inverse / SEAM_MAX_INVERSE)) * 65535)
    texels.set([v >> 8, v & 255, 0, 255], i * 4)
  })
  return texels
}

/** The seam frame after the turn, column-major for the program, and the fade to the base value. */
export function seamUniforms(
  axes: Mat3,
  turn: Mat3 | null,
  base: number,
): { turn: Float32Array; ease: [number, number, number, number] } {
  const frame = turn ? mul(axes, turn) : axes
  return { turn: new Float32Array(transpose(frame)), ease: [SEAM_MAX_INVERSE, base, SEAM_BAND[0], SEAM_BAND[1]] }
}

/** Every sector at one inverse distance. */
export const fixedDepth = (inverse: number): SeamDepth => ({
  inverse: new Array(SEAM_PARTS).fill(inverse),
  base: inverse,
})
