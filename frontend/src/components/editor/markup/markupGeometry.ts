// Where a markup layer sits on the sphere and how the stage's gestures move it: the corners of
// its box (for the selection outline), the drag that follows the pointer across the yaw seam and
// slows near the poles, and the resize, roll, tilt-and-turn and nudge steps.
import type { Vec3 } from '../../../engine/camera'
import { rotateX, rotateY, rotateZ } from '../../../engine/hotspotGeometry'
import { foldDegrees, type PhotoMarkupPlacement } from '../document/editDocument'

export interface SpherePoint {
  ath: number
  atv: number
}
export interface ScreenPoint {
  x: number
  y: number
}

const DEG = Math.PI / 180
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

/**
 * The four corners of a layer's box on the sphere (top-left, top-right, bottom-right,
 * bottom-left), or null when one lies at or behind the viewer's plane. The box turns in its own
 * frame (x right, y down, z away from the viewer) as the engine turns HTML hotspots.
 */
export function markupCorners(placement: PhotoMarkupPlacement): SpherePoint[] | null {
  const w = Math.tan((clamp(placement.angularWidthDegrees, 0.1, 120) / 2) * DEG)
  const h = w / Math.max(0.01, placement.aspectRatio)
  const local: Vec3[] = [
    [-w, -h, 0],
    [w, -h, 0],
    [w, h, 0],
    [-w, h, 0],
  ]
  const corners: SpherePoint[] = []
  for (const corner of local) {
    let q = rotateY(corner, placement.rotationYDegrees ?? 0)
    q = rotateX(q, placement.rotationXDegrees ?? 0)
    q = rotateZ(q, placement.rollDegrees)
    const depth = 1 + q[2]
    if (depth <= 0.01) return null
    const [x, y, z] = rotateY(rotateX([q[0], q[1], depth], -placement.atv), placement.ath)
    corners.push({ ath: foldDegrees(Math.atan2(x, z) / DEG), atv: Math.atan2(y, Math.hypot(x, z)) / DEG })
  }
  return corners
}

/** Whether a projected outline is a convex quadrilateral of at least 4 px² (worth drawing handles on). */
export function drawableQuad(points: readonly ScreenPoint[]): boolean {
  if (points.length !== 4) return false
  let positive = 0
  let negative = 0
  for (let i = 0; i < 4; i += 1) {
    const a = points[i]
    const b = points[(i + 1) % 4]
    const c = points[(i + 2) % 4]
    const turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x)
    if (turn > 0.5) positive += 1
    else if (turn < -0.5) negative += 1
  }
  if (positive !== 4 && negative !== 4) return false
  let area = 0
  for (let i = 0; i < 4; i += 1) area += points[i].x * points[(i + 1) % 4].y - points[(i + 1) % 4].x * points[i].y
  return Math.abs(area) / 2 >= 4
}

/**
 * The layer's centre during a drag: it follows the pointer's sphere motion from the press;
 * near a pole a yaw change is only partly taken, so the layer does not spin round the pole.
 */
export function draggedCentre(
  start: SpherePoint,
  pressedAt: SpherePoint,
  pointer: SpherePoint,
  previousAth: number,
): SpherePoint {
  const atv = clamp(start.atv + pointer.atv - pressedAt.atv, -85, 85)
  const ath = foldDegrees(start.ath + foldDegrees(pointer.ath - pressedAt.ath))
  const k = (90 - Math.abs(atv)) / 8
  if (k >= 1) return { ath, atv }
  return { ath: foldDegrees(previousAth + foldDegrees(ath - previousAth) * k), atv }
}

/** Angular width after dragging the resize handle from `startDistance` to `distance` px off the centre. */
export const resizedWidth = (startWidth: number, startDistance: number, distance: number) =>
  clamp((startWidth * distance) / Math.max(1, startDistance), 0.5, 90)

/** Roll after turning the roll handle round the centre. */
export function rolled(startRoll: number, centre: ScreenPoint, pressedAt: ScreenPoint, pointer: ScreenPoint): number {
  const angle = (p: ScreenPoint) => Math.atan2(p.y - centre.y, p.x - centre.x) / DEG
  return foldDegrees(startRoll + angle(pointer) - angle(pressedAt))
}

/** Tilt and turn from the tilt-and-turn handle: one degree per pixel, vertical tilts and horizontal turns. */
export function tiltedAndTurned(start: PhotoMarkupPlacement, pressedAt: ScreenPoint, pointer: ScreenPoint) {
  return {
    rotationXDegrees: clamp((start.rotationXDegrees ?? 0) - (pointer.y - pressedAt.y), -180, 180),
    rotationYDegrees: clamp((start.rotationYDegrees ?? 0) - (pointer.x - pressedAt.x), -180, 180),
  }
}

export const NUDGE_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'] as const

/** The centre after an arrow key: 0.1 degree a press, 1 with Shift. */
export function nudged(placement: SpherePoint, key: (typeof NUDGE_KEYS)[number], large: boolean): SpherePoint {
  const step = large ? 1 : 0.1
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    return { ath: foldDegrees(placement.ath + (key === 'ArrowLeft' ? -step : step)), atv: placement.atv }
  }
  return { ath: placement.ath, atv: clamp(placement.atv + (key === 'ArrowUp' ? -step : step), -85, 85) }
}

/** A handle placed `offset` px beyond an edge midpoint, away from the centre (along `fallback` when degenerate). */
export function handleBeyond(
  centre: ScreenPoint,
  edgeMid: ScreenPoint,
  offset: number,
  fallback: ScreenPoint,
): ScreenPoint {
  const dx = edgeMid.x - centre.x
  const dy = edgeMid.y - centre.y
  const length = Math.hypot(dx, dy)
  if (length < 1e-6) return { x: edgeMid.x + fallback.x * offset, y: edgeMid.y + fallback.y * offset }
  return { x: edgeMid.x + (dx / length) * offset, y: edgeMid.y + (dy / length) * offset }
}

/** The radius of a selection handle's disc, in px. */
export const HANDLE_RADIUS = 14

export interface SelectionHandles {
  roll: ScreenPoint
  tilt: ScreenPoint | null
  resize: ScreenPoint
  remove: ScreenPoint
}

/**
 * Where the handles of a selected layer stand around its screen quad (top-left first): all
 * outside it, so that even a small layer stays visible and can be grabbed between them.
 */
export function selectionHandles(centre: ScreenPoint, quad: readonly ScreenPoint[], tilts: boolean): SelectionHandles {
  const mid = (a: ScreenPoint, b: ScreenPoint): ScreenPoint => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 })
  const corner = HANDLE_RADIUS + 6
  return {
    roll: handleBeyond(centre, mid(quad[0], quad[1]), 34, { x: 0, y: -1 }),
    tilt: tilts ? handleBeyond(centre, mid(quad[2], quad[3]), 38, { x: 0, y: 1 }) : null,
    resize: handleBeyond(centre, quad[2], corner, { x: 1, y: 1 }),
    remove: handleBeyond(centre, quad[1], corner, { x: 1, y: -1 }),
  }
}
