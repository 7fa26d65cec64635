// The ground arrows of the tour preview: the directions of a scene's links
// spread so that neighbours stay apart, and the chevron shapes laid on a ring
// around the viewer, as sphere points that follow the view.
import { normalizeYaw } from './tourDraft'

export const ARROW_SETTINGS = {
  chevronsMinSeparation: 14,
  floatingArrowReach: 20,
  navpointsAtv: 25,
}

export const CHEVRON_SHAPE: [number, number][] = [[0, 60], [-15, 47], [-15, 37], [0, 50], [15, 37], [15, 47]]
// The chevron's outline without its notch: what a click may hit.
export const CHEVRON_HULL: [number, number][] = [[0, 60], [-15, 47], [-15, 37], [15, 37], [15, 47]]
export const LABEL_ANCHOR: [number, number] = [0, 76]
const SHADOW_DROP = 0.75
const RING_DISTANCE = 180
// The shape's angle below the horizon for the view's pitch.
const FUNCTION_V: [number, number][] = [[-90, 90], [0, 25], [90, 90]]
const RAD = Math.PI / 180

const to360 = (yaw: number) => ((yaw % 360) + 360) % 360

/** Displayed yaws, in the input order, at least min(separation, 360 / n) apart around the circle. */
export function spreadYaws(yaws: number[], separation = ARROW_SETTINGS.chevronsMinSeparation): number[] {
  const n = yaws.length
  if (n < 2) return yaws.map(normalizeYaw)
  const r = Math.min(separation, 360 / n)
  const order = yaws.map((yaw, i) => ({ i, yaw: to360(yaw) })).sort((a, b) => a.yaw - b.yaw)
  const at = order.map((o) => o.yaw)
  for (let round = 0; round < 5000; round++) {
    let largest = 0
    for (let k = 0; k < n; k++) {
      const next = (k + 1) % n
      const gap = next === 0 ? at[0] + 360 - at[k] : at[next] - at[k]
      if (gap >= r) continue
      const move = (r - gap) / 2
      at[k] -= move
      at[next] += move
      largest = Math.max(largest, move)
    }
    if (largest < 1e-4) break
  }
  const shown = new Array<number>(n)
  order.forEach((o, k) => (shown[o.i] = normalizeYaw(at[k])))
  return shown
}

/** The shape's angle below the horizon for a view pitch. */
export function ringPitch(viewPitch: number): number {
  const table = FUNCTION_V
  if (viewPitch <= table[0][0]) return table[0][1]
  for (let k = 1; k < table.length; k++) {
    const [p1, v1] = table[k]
    const [p0, v0] = table[k - 1]
    if (viewPitch <= p1) return v0 + ((viewPitch - p0) / (p1 - p0)) * (v1 - v0)
  }
  return table[table.length - 1][1]
}

export interface SpherePoint {
  yaw: number
  pitch: number
}

/** The chevron (or its shadow) for a link at yaw `linkYaw`, seen with the view at (viewYaw, viewPitch). */
export function chevronGeometry(viewYaw: number, viewPitch: number, linkYaw: number, shadow = false) {
  const posv = ringPitch(viewPitch) + (shadow ? SHADOW_DROP : 0)
  const u = (viewYaw - linkYaw) * RAD
  const s = Math.sin(u)
  const c = Math.cos(u)
  const a = Math.sin(posv * RAD) * RING_DISTANCE
  const h = Math.cos(posv * RAD) * RING_DISTANCE
  const ox = -h * s
  const oz = h * c
  const map = ([x, y]: [number, number]): SpherePoint => {
    const across = x * c - y * s + ox
    const along = y * c + x * s + oz
    return {
      yaw: normalizeYaw(Math.atan2(across, along) / RAD + viewYaw),
      pitch: Math.atan2(a, Math.hypot(across, along)) / RAD,
    }
  }
  return { points: CHEVRON_SHAPE.map(map), hull: CHEVRON_HULL.map(map), label: map(LABEL_ANCHOR) }
}

/** Great-circle angle between two sphere points, degrees. */
export function sphereAngle(a: SpherePoint, b: SpherePoint): number {
  const cos =
    Math.sin(a.pitch * RAD) * Math.sin(b.pitch * RAD) +
    Math.cos(a.pitch * RAD) * Math.cos(b.pitch * RAD) * Math.cos((a.yaw - b.yaw) * RAD)
  return Math.acos(Math.min(1, Math.max(-1, cos))) / RAD
}

/** The index of the connection the floating arrow at `point` points at, or -1. */
export function nearestConnection(point: SpherePoint, shownYaws: number[], reach = ARROW_SETTINGS.floatingArrowReach): number {
  let best = -1
  let bestAngle = Infinity
  shownYaws.forEach((yaw, i) => {
    const angle = sphereAngle(point, { yaw, pitch: ARROW_SETTINGS.navpointsAtv })
    if (angle < bestAngle) {
      bestAngle = angle
      best = i
    }
  })
  return bestAngle <= reach ? best : -1
}
