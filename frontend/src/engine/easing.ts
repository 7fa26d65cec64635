// Named easing curves and the trapezoidal motion profile of camera moves.

export type Easing = (t: number) => number

function bounceOut(x: number): number {
  const k = 7.5625
  if (x < 1 / 2.75) return k * x * x
  if (x < 2 / 2.75) return k * (x - 1.5 / 2.75) ** 2 + 0.75
  if (x < 2.5 / 2.75) return k * (x - 2.25 / 2.75) ** 2 + 0.9375
  return k * (x - 2.625 / 2.75) ** 2 + 0.984375
}

const CURVES: Record<string, Easing> = {
  quad: (t) => t * t,
  cubic: (t) => t ** 3,
  quart: (t) => t ** 4,
  quint: (t) => t ** 5,
  sine: (t) => 1 - Math.cos((t * Math.PI) / 2),
  expo: (t) => (t === 0 ? 0 : 2 ** (10 * (t - 1))),
  circ: (t) => 1 - Math.sqrt(1 - t * t),
  back: (t) => t * t * (2.70158 * t - 1.70158),
  elastic: (t) => (t === 0 || t === 1 ? t : -(2 ** (10 * (t - 1))) * Math.sin(((t - 1.075) * 2 * Math.PI) / 0.3)),
  bounce: (t) => 1 - bounceOut(1 - t),
}

function variants(f: Easing): Record<string, Easing> {
  const out: Easing = (t) => 1 - f(1 - t)
  return {
    in: f,
    out,
    inout: (t) => (t < 0.5 ? f(2 * t) / 2 : 1 - f(2 * (1 - t)) / 2),
    outin: (t) => (t < 0.5 ? out(2 * t) / 2 : 0.5 + f(2 * t - 1) / 2),
  }
}

const TABLE: Record<string, Easing> = { linear: (t) => t }
for (const [curve, f] of Object.entries(CURVES))
  for (const [variant, g] of Object.entries(variants(f))) TABLE[`ease${variant}${curve}`] = g

export const EASING_NAMES: readonly string[] = Object.keys(TABLE)
export const DEFAULT_EASING = 'easeoutquad'

export function easing(nameOrFunction?: string | Easing | null): Easing {
  if (typeof nameOrFunction === 'function') return nameOrFunction
  const key = typeof nameOrFunction === 'string' ? nameOrFunction.trim().toLowerCase() : ''
  return TABLE[key] ?? TABLE[DEFAULT_EASING]
}

/** Accelerate, cruise, brake over `distance`: the duration and an easing that follows that speed curve. */
export function motionProfile(
  distance: number,
  accel: number,
  brake: number,
  maxSpeed: number,
): { duration: number; easing: Easing } {
  const D = Math.abs(distance)
  if (D <= 1e-9) return { duration: 0, easing: TABLE.linear }
  const a = Math.max(0.001, accel)
  const b = Math.max(0.001, brake)
  const s = Math.max(0.001, maxSpeed)
  const v = Math.min(s, Math.sqrt((2 * D * a * b) / (a + b)))
  const ta = v / a
  const da = (v * ta) / 2
  const tb = v / b
  const db = (v * tb) / 2
  const tc = Math.max(0, (D - da - db) / v)
  const duration = ta + tc + tb
  const curve: Easing = (t) => {
    const y = t * duration
    let x: number
    if (y < ta) x = (a * y * y) / 2
    else if (y < ta + tc) x = da + v * (y - ta)
    else x = D - (b * (duration - y) ** 2) / 2
    return Math.min(1, Math.max(0, x / D))
  }
  return { duration, easing: curve }
}
