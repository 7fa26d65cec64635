// Lens calibrations of two-lens cameras: the camera's calibration text or a list of lens models,
// turned into lens draws (picture part, rotation, projection) and the shader uniforms of each lens.

export type Mat3 = number[] // 9 numbers, row-major
export type Vec3 = [number, number, number]

export interface LensWindow {
  srcWidth: number
  srcHeight: number
  dstWidth: number
  dstHeight: number
  offsetX: number
  offsetY: number
}

export interface LensModelRecord {
  model: string
  fx: number
  fy: number
  cx: number
  cy: number
  k: number[]
  p: number[]
  width: number
  height: number
  rotation: number[]
  maxAngle: number
}

export interface VideoCalibration {
  offset?: string | null
  window?: LensWindow | null
  lensStreams?: number[] | null
  layout?: 'dualFisheye' | 'sideBySide' | 'tracks' | string
  lenses?: LensModelRecord[] | null
}

export interface ParsedLens {
  model: 'mei' | 'equidistant'
  xi: number
  fx: number
  fy: number
  cx: number
  cy: number
  radius: number
  k: number[]
  p: [number, number]
  q: [number, number]
  s: [number, number, number, number]
  yaw: number
  pitch: number
  roll: number
  translation: Vec3
  frameWidth: number
  frameHeight: number
}

export interface ParsedCalibration {
  generation: number
  mirrored: boolean
  lenses: ParsedLens[]
}

export type LensProjection =
  | {
      type: 'mei'
      xi: number
      fx: number
      fy: number
      cx: number
      cy: number
      k: number[]
      p: number[]
      q: number[]
      s: number[]
      width: number
      height: number
    }
  | { type: 'equidistant'; f: number; cx: number; cy: number; width: number; height: number }
  | {
      type: 'kannalaBrandt'
      fx: number
      fy: number
      cx: number
      cy: number
      k: number[]
      p: number[]
      width: number
      height: number
    }

export interface LensDraw<S = unknown> {
  source: S
  rect: [number, number, number, number]
  rotation: Mat3
  projection: LensProjection
  maxAngle: number
  position?: Vec3
}

export const FISHEYE_BLEND_DEGREES = 2
export const FISHEYE_STITCH_DISTANCE = 2
export const DEFAULT_MAX_ANGLE = 100

const DEG = Math.PI / 180

// ---- matrices ------------------------------------------------------------------------------

export function mul(a: Mat3, b: Mat3): Mat3 {
  const out = new Array(9).fill(0)
  for (let r = 0; r < 3; r++)
    for (let c = 0; c < 3; c++) for (let k = 0; k < 3; k++) out[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c]
  return out
}
export const transpose = (m: Mat3): Mat3 => [m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]]
export const apply = (m: Mat3, v: ArrayLike<number>): Vec3 => [
  m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
  m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
  m[6] * v[0] + m[7] * v[1] + m[8] * v[2],
]
export const rotX = (a: number): Mat3 => [1, 0, 0, 0, Math.cos(a), -Math.sin(a), 0, Math.sin(a), Math.cos(a)]
export const rotY = (a: number): Mat3 => [Math.cos(a), 0, Math.sin(a), 0, 1, 0, -Math.sin(a), 0, Math.cos(a)]
export const rotZ = (a: number): Mat3 => [Math.cos(a), -Math.sin(a), 0, Math.sin(a), Math.cos(a), 0, 0, 0, 1]
export const IDENTITY: Mat3 = [1, 0, 0, 0, 1, 0, 0, 0, 1]

/** The camera's lens rotation from its yaw, pitch and roll (degrees). */
export function lensRotation(yaw: number, pitch: number, roll: number, index: number, count: number): Mat3 {
  let r = mul(mul(rotY((pitch + 90) * DEG), rotZ(yaw * DEG)), rotX(roll * DEG))
  if (count === 2 && index === 0) r = mul(r, rotZ(Math.PI))
  return r
}

// ---- the calibration text --------------------------------------------------------------------

const zeroLens = (): ParsedLens => ({
  model: 'mei',
  xi: 0,
  fx: 0,
  fy: 0,
  cx: 0,
  cy: 0,
  radius: 0,
  k: [0, 0, 0, 0, 0],
  p: [0, 0],
  q: [0, 0],
  s: [0, 0, 0, 0],
  yaw: 0,
  pitch: 0,
  roll: 0,
  translation: [0, 0, 0],
  frameWidth: 0,
  frameHeight: 0,
})

function meiLens(v: number[], extended: boolean): ParsedLens {
  const lens = zeroLens()
  ;[lens.xi, lens.fx, lens.fy, lens.cx, lens.cy, lens.yaw, lens.pitch, lens.roll] = v
  lens.translation = [v[8], v[9], v[10]]
  if (extended) {
    const m = v.slice(11, 24)
    lens.k = m.slice(0, 5)
    lens.p = [m[6], m[5]]
    lens.q = [m[8], m[7]]
    lens.s = [m[9], m[11], m[10], m[12]]
    lens.frameWidth = v[24]
    lens.frameHeight = v[25]
  } else {
    lens.k = [v[11], v[12], v[13], 0, 0]
    lens.p = [v[14], v[15]]
    lens.frameWidth = v[16]
    lens.frameHeight = v[17]
  }
  return lens
}

function equidistantLens(v: number[]): ParsedLens {
  const lens = zeroLens()
  lens.model = 'equidistant'
  ;[lens.radius, lens.cx, lens.cy, lens.yaw, lens.pitch, lens.roll] = v
  return lens
}

export function parseLensCalibration(text: string | null | undefined): ParsedCalibration | null {
  if (typeof text !== 'string') return null
  const parts = text.split('_')
  if (parts.length < 8 || parts.some((p) => p.trim() === '')) return null
  const values = parts.map(Number)
  if (values.some((v) => !Number.isFinite(v))) return null
  const n = values[0]
  if (n !== 1 && n !== 2) return null
  const total = values.length
  const last = values[total - 1]
  const generation = Math.floor(last / 65536)
  const mirrored = n === 2 && Math.floor(last / 256) % 256 === 5
  const lenses: ParsedLens[] = []
  const block = (size: number, i: number) => values.slice(1 + i * size, 1 + (i + 1) * size)
  if (total === 19 * n + 2) for (let i = 0; i < n; i++) lenses.push(meiLens(block(19, i), false))
  else if (total === 27 * n + 2) for (let i = 0; i < n; i++) lenses.push(meiLens(block(27, i), true))
  else if (total === 16 * n + 2)
    for (let i = 0; i < n; i++) {
      const v = block(16, i)
      const lens = equidistantLens(v)
      lens.frameWidth = v[13]
      lens.frameHeight = v[14]
      lenses.push(lens)
    }
  else if (total === 6 * n + 4)
    for (let i = 0; i < n; i++) {
      const lens = equidistantLens(block(6, i))
      lens.frameWidth = values[1 + 6 * n]
      lens.frameHeight = values[2 + 6 * n]
      lenses.push(lens)
    }
  else return null
  for (const lens of lenses) {
    if (Math.hypot(...lens.translation) >= 0.2) return null
    if (!(lens.frameWidth > 0) || !(lens.frameHeight > 0)) return null
    if (lens.model === 'mei' && (!(lens.fx > 0) || !(lens.fy > 0) || lens.xi < 0)) return null
    if (lens.model === 'equidistant' && !(lens.radius > 0)) return null
  }
  return { generation, mirrored, lenses }
}

// ---- lens draws ------------------------------------------------------------------------------

/** From the camera's rotation convention to the engine's world (x right, y down, z forward). */
function drawRotation(lensRot: Mat3, count: number): Mat3 {
  return mul(mul(lensRot, transpose(lensRotation(0, 0, 90, 0, count))), rotY(count === 2 ? Math.PI : 0))
}

function textProjection(
  lens: ParsedLens,
  index: number,
  count: number,
  window: LensWindow | null | undefined,
): LensProjection {
  const w = lens.frameWidth / count
  const h = lens.frameHeight
  let cx = lens.cx - w * index
  let cy = lens.cy
  let width = w
  let height = h
  let scale = 1
  if (window && Math.abs(w * window.srcHeight - h * window.srcWidth) < 1e-6 * w * h) {
    scale = window.srcWidth / w
    cx = scale * (cx + 0.5) - 0.5 - (window.srcWidth - window.dstWidth) / 2 - window.offsetX
    cy = scale * (cy + 0.5) - 0.5 - (window.srcHeight - window.dstHeight) / 2 - window.offsetY
    width = window.dstWidth
    height = window.dstHeight
  }
  if (lens.model === 'equidistant')
    return { type: 'equidistant', f: (lens.radius * scale) / (DEFAULT_MAX_ANGLE * DEG), cx, cy, width, height }
  return {
    type: 'mei',
    xi: lens.xi,
    fx: lens.fx * scale,
    fy: lens.fy * scale,
    cx,
    cy,
    k: lens.k,
    p: lens.p,
    q: lens.q,
    s: lens.s,
    width,
    height,
  }
}

function validModel(m: LensModelRecord | null | undefined): boolean {
  if (!m || m.model !== 'kannalaBrandt') return false
  const nums = [m.fx, m.fy, m.cx, m.cy, m.width, m.height, m.maxAngle]
  if (!nums.every((v) => typeof v === 'number' && Number.isFinite(v))) return false
  if (!(m.fx > 0 && m.fy > 0 && m.width > 0 && m.height > 0 && m.maxAngle > 0 && m.maxAngle < 180)) return false
  if (!Array.isArray(m.rotation) || m.rotation.length !== 9 || !m.rotation.every(Number.isFinite)) return false
  if (!Array.isArray(m.k) || m.k.length > 5 || !m.k.every(Number.isFinite)) return false
  return Array.isArray(m.p) && m.p.length === 2 && m.p.every(Number.isFinite)
}

export function buildLenses<S>(
  calibration: VideoCalibration | null | undefined,
  sources: readonly S[],
): LensDraw<S>[] | null {
  if (!calibration) return null
  const sourceOf = (i: number): S | undefined => sources[calibration.lensStreams?.[i] ?? i]
  if (Array.isArray(calibration.lenses)) {
    const models = calibration.lenses
    if (calibration.layout !== 'tracks' || models.length < 1 || models.length > 2 || !models.every(validModel))
      return null
    const draws: LensDraw<S>[] = []
    for (let i = 0; i < models.length; i++) {
      const source = sourceOf(i)
      if (source === undefined) return null
      const m = models[i]
      draws.push({
        source,
        rect: [0, 0, 1, 1],
        rotation: [...m.rotation],
        projection: {
          type: 'kannalaBrandt',
          fx: m.fx,
          fy: m.fy,
          cx: m.cx,
          cy: m.cy,
          k: [...m.k],
          p: [...m.p],
          width: m.width,
          height: m.height,
        },
        maxAngle: m.maxAngle,
      })
    }
    return draws
  }
  const parsed = parseLensCalibration(calibration.offset)
  if (!parsed) return null
  const n = parsed.lenses.length
  const draws: LensDraw<S>[] = []
  for (let i = 0; i < n; i++) {
    const source = sourceOf(i)
    if (source === undefined) return null
    const lens = parsed.lenses[i]
    let rect: LensDraw['rect'] = calibration.layout === 'sideBySide' ? [i / n, 0, 1 / n, 1] : [0, 0, 1, 1]
    if (parsed.mirrored && i === 0) rect = [rect[0] + rect[2], rect[1], -rect[2], rect[3]]
    draws.push({
      source,
      rect,
      rotation: drawRotation(lensRotation(lens.yaw, lens.pitch, lens.roll, i, n), n),
      projection: textProjection(lens, i, n, calibration.window),
      maxAngle: DEFAULT_MAX_ANGLE,
    })
  }
  const t = parsed.lenses.map((l) => l.translation)
  if (n === 2 && t.some((v) => v.some((x) => x !== 0))) {
    const back = transpose(draws[0].rotation)
    const world = t.map((v) => apply(back, v))
    const mean = [0, 1, 2].map((k) => (world[0][k] + world[1][k]) / 2)
    draws.forEach((d, i) => (d.position = [world[i][0] - mean[0], world[i][1] - mean[1], world[i][2] - mean[2]]))
  }
  return draws
}

export function calibrationUsable(calibration: VideoCalibration | null | undefined): boolean {
  if (!calibration) return false
  if (!Array.isArray(calibration.lenses)) return parseLensCalibration(calibration.offset) !== null
  return buildLenses(calibration, [0, 1, 2, 3, 4, 5, 6, 7]) !== null
}

// ---- uniforms and the projection of a direction -----------------------------------------------

export interface LensUniforms {
  turn: Mat3
  place: Vec3
  focal: [number, number, number, number]
  radial: [number, number, number, number]
  radialHigh: [number, number]
  tangential: [number, number, number, number]
  prism: [number, number, number, number]
  rect: [number, number, number, number]
  limit: number
}

const at = (list: readonly number[] | undefined, i: number) => (list && Number.isFinite(list[i]) ? list[i] : 0)

export function fisheyeLensUniforms(lens: LensDraw, turn?: Mat3 | null): LensUniforms {
  const p = lens.projection
  const rotation = turn ? mul(lens.rotation, turn) : lens.rotation
  const fx = p.type === 'equidistant' ? p.f : p.fx
  const fy = p.type === 'equidistant' ? p.f : p.fy
  const k = p.type === 'equidistant' ? [] : p.k
  const tang = p.type === 'equidistant' ? [] : p.p
  const q = p.type === 'mei' ? p.q : []
  const s = p.type === 'mei' ? p.s : []
  return {
    turn: rotation,
    // The program subtracts the lens's offset in the lens's own frame.
    place: lens.position ? apply(lens.rotation, lens.position) : [0, 0, 0],
    focal: [fx / p.width, fy / p.height, (p.cx + 0.5) / p.width, (p.cy + 0.5) / p.height],
    radial: [at(k, 0), at(k, 1), at(k, 2), p.type === 'mei' ? Math.max(0, p.xi) : -1],
    radialHigh: [at(k, 3), at(k, 4)],
    tangential: [at(tang, 0), at(tang, 1), at(q, 0), at(q, 1)],
    prism: [at(s, 0), at(s, 1), at(s, 2), at(s, 3)],
    rect: [...lens.rect],
    limit: Math.cos((lens.maxAngle ?? DEFAULT_MAX_ANGLE) * DEG),
  }
}

export interface LensHit {
  /** Direction seen from the lens centre, in the lens frame. */
  d: Vec3
  /** Point in the lens picture, 0..1. */
  point: [number, number]
  /** Whether the lens sees the direction (inside its angle and its picture). */
  sees: boolean
  theta: number
}

/** The program's mapping of a world direction into one lens (same steps as the shader). */
export function projectIntoLens(u: LensUniforms, dir: ArrayLike<number>, inverse: number): LensHit {
  const moved = apply(u.turn, dir)
  const raw: Vec3 = [moved[0] - u.place[0] * inverse, moved[1] - u.place[1] * inverse, moved[2] - u.place[2] * inverse]
  const len = Math.hypot(...raw) || 1
  const d: Vec3 = [raw[0] / len, raw[1] / len, raw[2] / len]
  const [k1, k2, k3, w] = u.radial
  const [k4, k5] = u.radialHigh
  const [p1, p2, q1, q2] = u.tangential
  let px: number
  let py: number
  if (w < 0) {
    const theta = Math.acos(Math.min(1, Math.max(-1, d[2])))
    const r = Math.hypot(d[0], d[1])
    const ux = r > 1e-6 ? d[0] / r : 0
    const uy = r > 1e-6 ? d[1] / r : 0
    const t2 = theta * theta
    const rho = theta * (1 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * (k4 + t2 * k5)))))
    const ax = ux * rho
    const ay = uy * rho
    const lx = 2 * p1 * ax * ay + p2 * (rho * rho + 2 * ax * ax)
    const ly = p1 * (rho * rho + 2 * ay * ay) + 2 * p2 * ax * ay
    px = ax + lx
    py = ay + ly
  } else {
    const den = Math.max(d[2] + w, 1e-6)
    const mx = d[0] / den
    const my = d[1] / den
    const r2 = mx * mx + my * my
    const g = 1 + r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * (k4 + r2 * k5))))
    const P1 = p1 + q1 * r2
    const P2 = p2 + q2 * r2
    px = mx * g + 2 * P1 * mx * my + P2 * (r2 + 2 * mx * mx) + r2 * (u.prism[0] + u.prism[1] * r2)
    py = my * g + P1 * (r2 + 2 * my * my) + 2 * P2 * mx * my + r2 * (u.prism[2] + u.prism[3] * r2)
  }
  const point: [number, number] = [u.focal[2] + px * u.focal[0], u.focal[3] + py * u.focal[1]]
  const inside = point[0] >= 0 && point[0] <= 1 && point[1] >= 0 && point[1] <= 1
  return { d, point, sees: d[2] >= u.limit && inside, theta: Math.acos(Math.min(1, Math.max(-1, d[2]))) }
}

/** Inner and outer edges (degrees from each axis) of the band where two lenses blend. */
export function blendBand(
  lenses: readonly LensDraw[],
  degrees = FISHEYE_BLEND_DEGREES,
): { inner: number; outer: number } {
  const m = Math.min(...lenses.map((l) => l.maxAngle ?? DEFAULT_MAX_ANGLE))
  const b = Math.max(0, degrees)
  const outer = Math.min(90 + b / 2, m)
  return { inner: Math.max(0, outer - b), outer }
}

/** Blend weights of one or two lenses for a direction, as the program computes them. */
export function blendWeights(hits: readonly LensHit[], band: { inner: number; outer: number }): number[] {
  if (hits.length === 1) return [hits[0].sees ? 1 : 0]
  const weight = (h: LensHit) =>
    h.sees ? Math.min(1, Math.max(0, (band.outer - h.theta / DEG) / Math.max(1e-4, band.outer - band.inner))) : 0
  const w = hits.map(weight)
  if (w[0] + w[1] >= 1e-4) return w
  if (hits[0].sees && hits[1].sees) return hits[1].d[2] > hits[0].d[2] ? [0, 1] : [1, 0]
  return [hits[0].sees ? 1 : 0, hits[1].sees ? 1 : 0]
}
