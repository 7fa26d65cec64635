// Pure geometry of hotspots: anchors and box points in space, the CSS matrices that place an
// HTML box, spherical polygons (fill, border, inside test) and ray intersections.
import { applyRotation, DEG, directionOf, type Camera, type Vec3 } from './camera'
import type { HotspotProps } from './hotspotProps'

/** The properties that place a hotspot in space. */
export type Placement = Pick<
  HotspotProps,
  | 'yaw'
  | 'pitch'
  | 'depth'
  | 'tx'
  | 'ty'
  | 'tz'
  | 'origin'
  | 'rx'
  | 'ry'
  | 'rz'
  | 'rotationOrder'
  | 'ox'
  | 'oy'
  | 'anchor'
>

export const ANCHORS: Readonly<Record<string, readonly [number, number]>> = {
  lefttop: [0, 0],
  top: [0.5, 0],
  righttop: [1, 0],
  left: [0, 0.5],
  center: [0.5, 0.5],
  right: [1, 0.5],
  leftbottom: [0, 1],
  bottom: [0.5, 1],
  rightbottom: [1, 1],
}

export const anchorFraction = (anchor: string): readonly [number, number] => ANCHORS[anchor] ?? ANCHORS.center

const add = (a: Vec3, b: Vec3): Vec3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]]
const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
const scale = (a: Vec3, k: number): Vec3 => [a[0] * k, a[1] * k, a[2] * k]
export const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
export const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
]
export const length = (a: Vec3) => Math.hypot(a[0], a[1], a[2])
export function normalise(a: Vec3): Vec3 {
  const l = length(a)
  return l > 0 ? scale(a, 1 / l) : [0, 0, 0]
}

export function rotateX([x, y, z]: Vec3, degrees: number): Vec3 {
  const c = Math.cos(degrees * DEG)
  const s = Math.sin(degrees * DEG)
  return [x, y * c - z * s, y * s + z * c]
}
export function rotateY([x, y, z]: Vec3, degrees: number): Vec3 {
  const c = Math.cos(degrees * DEG)
  const s = Math.sin(degrees * DEG)
  return [x * c + z * s, y, -x * s + z * c]
}
export function rotateZ([x, y, z]: Vec3, degrees: number): Vec3 {
  const c = Math.cos(degrees * DEG)
  const s = Math.sin(degrees * DEG)
  return [x * c - y * s, x * s + y * c, z]
}

export function anchorPosition(p: Placement): Vec3 {
  const offset: Vec3 = [p.tx, p.ty, p.tz]
  if (p.origin === 'world') return offset
  return add(scale(directionOf(p.yaw, p.pitch), p.depth), offset)
}

/** A point (x, y) of a w x h box in space: one CSS pixel is two world units. */
export function boxPoint(p: Placement, x: number, y: number, w: number, h: number): Vec3 {
  const [ax, ay] = anchorFraction(p.anchor)
  let q: Vec3 = [(x - ax * w + p.ox) * 2, (y - ay * h + p.oy) * 2, 0]
  for (const axis of p.rotationOrder.toLowerCase()) {
    if (axis === 'x') q = rotateX(q, p.rx)
    else if (axis === 'y') q = rotateY(q, p.ry)
    else if (axis === 'z') q = rotateZ(q, p.rz)
  }
  if (p.origin === 'world') return add(q, [p.tx, p.ty, p.tz])
  return add(rotateY(rotateX(q, -p.pitch), p.yaw), anchorPosition(p))
}

/** The four corners top-left, top-right, bottom-left, bottom-right. */
export function boxCorners(p: Placement, w: number, h: number): [Vec3, Vec3, Vec3, Vec3] {
  return [boxPoint(p, 0, 0, w, h), boxPoint(p, w, 0, w, h), boxPoint(p, 0, h, w, h), boxPoint(p, w, h, w, h)]
}

// ---- CSS matrices ---------------------------------------------------------------------------

const round9 = (v: number) => Math.round(v * 1e9) / 1e9

/** "matrix3d(...)" of 16 values, or null when any is not finite. */
export function matrix3d(values: readonly number[]): string | null {
  if (!values.every(Number.isFinite)) return null
  return `matrix3d(${values.map((v) => round9(v) + 0).join(', ')})`
}

/** Square-to-quadrilateral map of a W x H box onto corners TL, TR, BL, BR (screen points). */
export function projectiveMatrix(
  W: number,
  H: number,
  [x0, y0]: readonly number[],
  [x1, y1]: readonly number[],
  [x2, y2]: readonly number[],
  [x3, y3]: readonly number[],
): number[] | null {
  const u = x1 - x3
  const f = x2 - x3
  const d = y1 - y3
  const p = y2 - y3
  const m = x0 - x1 - x2 + x3
  const g = y0 - y1 - y2 + y3
  const den = u * p - f * d
  if (Math.abs(den) < 1e-12) return null
  const v = (m * p - f * g) / den
  const w = (u * g - m * d) / den
  const a = x1 - x0 + v * x1
  const b = x2 - x0 + w * x2
  const c = y1 - y0 + v * y1
  const e = y2 - y0 + w * y2
  return [a / W, c / W, 0, v / W, b / H, e / H, 0, w / H, 0, 0, 1, 0, x0, y0, 0, 1]
}

/**
 * Places a box whose corner O and per-pixel steps X, Y are given in camera space, for a
 * camera that cannot show every corner: a perspective about the anchor distance D.
 */
export function cameraSpaceMatrix(camera: Camera, O: Vec3, X: Vec3, Y: Vec3, D: number): number[] | null {
  if (!(D > 1e-6)) return null
  const cx = camera.width / 2
  const cy = camera.height / 2 + camera.shift * camera.scale
  const s = camera.scale
  const col = (q: Vec3, k: number) => [(cx * k + s * q[0]) / D, (cy * k + s * q[1]) / D, 0, k / D]
  return [...col(X, X[2]), ...col(Y, Y[2]), 0, 0, 1, 0, ...col(O, O[2] + camera.d * D)]
}

export const toCamera = (camera: Camera, p: Vec3, eye: Vec3): Vec3 =>
  applyRotation(camera.m, p[0] - eye[0], p[1] - eye[1], p[2] - eye[2])

// ---- spherical polygons ---------------------------------------------------------------------

export interface PolygonGeometry {
  centre: Vec3
  u: Vec3
  v: Vec3
  /** Outline in tangent-plane coordinates. */
  outline: [number, number][]
  /** Fill triangles as flat xyz triples (empty for lines and for fewer than three corners). */
  fill: Float32Array
  /** Border path points in space. */
  border: Vec3[]
}

const FILL_EDGE = Math.tan(3 * DEG)
const BORDER_STEP = 2 * DEG

export interface PolygonPoint {
  yaw: number
  pitch: number
}

/** Tangent plane at the mean direction; null when the points do not fit one hemisphere. */
function tangentPlane(directions: Vec3[]) {
  let sum: Vec3 = [0, 0, 0]
  for (const d of directions) sum = add(sum, d)
  const centre = length(sum) < 1e-9 ? directions[0] : normalise(sum)
  const h: Vec3 = Math.abs(centre[1]) < 0.9 ? [0, 1, 0] : [1, 0, 0]
  const u = normalise(cross(h, centre))
  const v = cross(centre, u)
  const outline: [number, number][] = []
  for (const p of directions) {
    const k = dot(p, centre)
    if (k <= 1e-6) return null
    outline.push([dot(p, u) / k, dot(p, v) / k])
  }
  return { centre, u, v, outline }
}

const area2 = (a: [number, number], b: [number, number], c: [number, number]) =>
  (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])

function insideOrOnTriangle(p: [number, number], a: [number, number], b: [number, number], c: [number, number]) {
  return area2(a, b, p) >= 0 && area2(b, c, p) >= 0 && area2(c, a, p) >= 0
}

/** Ear clipping of a simple polygon; leftovers are fanned from the first corner. */
export function earClip(points: [number, number][]): [number, number, number][] {
  const n = points.length
  let shoelace = 0
  for (let i = 0; i < n; i++) {
    const a = points[i]
    const b = points[(i + 1) % n]
    shoelace += a[0] * b[1] - b[0] * a[1]
  }
  const order = [...Array(n).keys()]
  if (shoelace < 0) order.reverse()
  const triangles: [number, number, number][] = []
  let remaining = order
  for (let pass = 0; remaining.length > 3 && pass < n * n; pass++) {
    let clipped = false
    for (let i = 0; i < remaining.length; i++) {
      const ia = remaining[(i + remaining.length - 1) % remaining.length]
      const ib = remaining[i]
      const ic = remaining[(i + 1) % remaining.length]
      const [a, b, c] = [points[ia], points[ib], points[ic]]
      if (area2(a, b, c) <= 0) continue
      const blocked = remaining.some((k) => k !== ia && k !== ib && k !== ic && insideOrOnTriangle(points[k], a, b, c))
      if (blocked) continue
      triangles.push([ia, ib, ic])
      remaining = remaining.filter((k) => k !== ib)
      clipped = true
      break
    }
    if (!clipped) break
  }
  for (let i = 1; i + 1 < remaining.length; i++) triangles.push([remaining[0], remaining[i], remaining[i + 1]])
  return triangles
}

type Flat = [number, number]
const mid = (a: Flat, b: Flat): Flat => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]
const edge = (a: Flat, b: Flat) => Math.hypot(a[0] - b[0], a[1] - b[1])

/** Splits a triangle into four at its edge midpoints until no edge is longer than `limit`. */
export function subdivide(a: Flat, b: Flat, c: Flat, limit = FILL_EDGE, depth = 0, out: Flat[][] = []): Flat[][] {
  if (depth >= 5 || Math.max(edge(a, b), edge(b, c), edge(c, a)) <= limit) {
    out.push([a, b, c])
    return out
  }
  const ab = mid(a, b)
  const bc = mid(b, c)
  const ca = mid(c, a)
  for (const t of [
    [a, ab, ca],
    [ab, b, bc],
    [ca, bc, c],
    [ab, bc, ca],
  ] as Flat[][])
    subdivide(t[0], t[1], t[2], limit, depth + 1, out)
  return out
}

function slerpPath(a: Vec3, b: Vec3, out: Vec3[]): void {
  const angle = Math.acos(Math.max(-1, Math.min(1, dot(a, b))))
  const steps = Math.max(1, Math.ceil(angle / BORDER_STEP))
  const s = Math.sin(angle)
  for (let i = 0; i < steps; i++) {
    const t = i / steps
    if (s < 1e-9) out.push(a)
    else out.push(add(scale(a, Math.sin((1 - t) * angle) / s), scale(b, Math.sin(t * angle) / s)))
  }
}

export function polygonGeometry(points: readonly PolygonPoint[], line: boolean, depth: number): PolygonGeometry | null {
  const directions = points
    .filter((p) => Number.isFinite(p?.yaw) && Number.isFinite(p?.pitch))
    .map((p) => directionOf(p.yaw, p.pitch))
  if (directions.length < 2) return null
  const plane = tangentPlane(directions)
  if (!plane) return null
  const { centre, u, v, outline } = plane
  const lift = ([x, y]: Flat): Vec3 => scale(add(centre, add(scale(u, x), scale(v, y))), depth)
  const fill: number[] = []
  if (!line && outline.length >= 3) {
    for (const [i, j, k] of earClip(outline))
      for (const t of subdivide(outline[i], outline[j], outline[k])) for (const p of t) fill.push(...lift(p))
  }
  const border: Vec3[] = []
  const edges = line ? directions.length - 1 : directions.length
  for (let i = 0; i < edges; i++) slerpPath(directions[i], directions[(i + 1) % directions.length], border)
  border.push(line ? directions[directions.length - 1] : directions[0])
  return { centre, u, v, outline, fill: new Float32Array(fill), border: border.map((p) => scale(normalise(p), depth)) }
}

/** Even-odd test of a point against a closed outline. */
export function insideOutline(x: number, y: number, outline: readonly (readonly number[])[]): boolean {
  let inside = false
  for (let i = 0, j = outline.length - 1; i < outline.length; j = i++) {
    const [xi, yi] = outline[i]
    const [xj, yj] = outline[j]
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside
  }
  return inside
}

export function directionInPolygon(g: PolygonGeometry, d: Vec3): boolean {
  const k = dot(d, g.centre)
  if (k <= 1e-6) return false
  return insideOutline(dot(d, g.u) / k, dot(d, g.v) / k, g.outline)
}

// ---- rays -----------------------------------------------------------------------------------

/** Distance along the ray to the triangle, or null (parameters within 0..1, positive distance). */
export function rayTriangle(origin: Vec3, direction: Vec3, a: Vec3, b: Vec3, c: Vec3): number | null {
  const e1 = sub(b, a)
  const e2 = sub(c, a)
  const p = cross(direction, e2)
  const det = dot(e1, p)
  if (Math.abs(det) < 1e-12) return null
  const t = sub(origin, a)
  const u = dot(t, p) / det
  if (u < 0 || u > 1) return null
  const q = cross(t, e1)
  const v = dot(direction, q) / det
  if (v < 0 || u + v > 1) return null
  const distance = dot(e2, q) / det
  return distance > 0 ? distance : null
}

/** Distance to the quad TL, TR, BL, BR through its triangles (0, 2, 1) and (1, 2, 3). */
export function rayQuad(origin: Vec3, direction: Vec3, corners: readonly Vec3[]): number | null {
  return (
    rayTriangle(origin, direction, corners[0], corners[2], corners[1]) ??
    rayTriangle(origin, direction, corners[1], corners[2], corners[3])
  )
}

/** Distance along a unit ray to its far intersection with the sphere of this radius about the origin. */
export function raySphereFar(origin: Vec3, direction: Vec3, radius: number): number | null {
  const b = dot(origin, direction)
  const c = dot(origin, origin) - radius * radius
  const disc = b * b - c
  if (disc < 0) return null
  const t = -b + Math.sqrt(disc)
  return t > 0 ? t : null
}

/** Point-in-quadrilateral (corners in drawing order) by the even-odd rule. */
export function insideQuad(x: number, y: number, quad: readonly (readonly number[])[]): boolean {
  return insideOutline(x, y, quad)
}

export { add as addVec, sub as subVec, scale as scaleVec }
