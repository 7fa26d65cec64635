// Walks between scenes: the walk record a scene asks for, the shapes the old and new scenes
// are wrapped around (sphere, ground plane, depth map), and the timing of the move and fade.
import { directionOf, type Mat3, type Vec3 } from './camera'
import { easing as easingOf, type Easing } from './easing'
import { gridMesh, type GridData } from './gl'
import type { Blend } from './transitions'

export type WalkKind = 'sphere' | 'ground' | 'depth'

export interface Walk {
  kind: WalkKind
  yaw: number
  pitch: number
  distance: number
  origin: Vec3
  headingOffset: number
  duration: number
  easing: string | Easing
  motionBlur: number
  crossfade: { start: number; end: number; easing: string | Easing } | null
  landing: 'still' | 'moving'
  cameraHeight: number
  far: number
  width: number
  height: number
}

export interface DepthMap {
  url: string
  encoding: string
  mapmode: number
  scale: number
  curve: number
  offset: number
}

/** Depths in world units, row-major from the top row (pitch -90) and yaw -180. */
export interface DepthField {
  width: number
  height: number
  cm: Float32Array
}

const finite = (value: unknown, fallback: number): number => {
  const n = typeof value === 'number' ? value : Number.NaN
  return Number.isFinite(n) ? n : fallback
}

/** The scene's walk record with its defaults, or null when it asks for no walk we can make. */
export function parseWalk(value: unknown): Walk | null {
  if (!value || typeof value !== 'object') return null
  const w = value as Record<string, unknown>
  const kind = w.kind
  if (kind !== 'sphere' && kind !== 'ground' && kind !== 'depth') return null
  const duration = finite(w.duration, Number.NaN)
  if (!(duration >= 0)) return null
  const distance = finite(w.distance, kind === 'depth' ? 0 : Number.NaN)
  if (!Number.isFinite(distance)) return null
  const o = (w.origin && typeof w.origin === 'object' ? w.origin : {}) as Record<string, unknown>
  const cf = w.crossfade && typeof w.crossfade === 'object' ? (w.crossfade as Record<string, unknown>) : null
  const easingName = (v: unknown, fallback: string): string | Easing =>
    typeof v === 'function' ? (v as Easing) : typeof v === 'string' && v.trim() ? v : fallback
  const blur = finite(w.motionBlur, 0)
  return {
    kind,
    yaw: finite(w.yaw, 0),
    pitch: finite(w.pitch, 0),
    distance,
    origin: [finite(o.x, 0), finite(o.y, 0), finite(o.z, 0)],
    headingOffset: finite(w.headingOffset, 0),
    duration,
    easing: easingName(w.easing, 'easeOutQuad'),
    motionBlur: Math.min(0.9, Math.max(0, blur)),
    crossfade: cf
      ? { start: finite(cf.start, 0), end: finite(cf.end, 1), easing: easingName(cf.easing, 'easeInOutSine') }
      : null,
    landing: w.landing === 'still' ? 'still' : 'moving',
    cameraHeight: finite(w.cameraHeight, 150),
    far: finite(w.far, 10000),
    width: Math.max(1, Math.round(finite(w.width, 512))),
    height: Math.max(1, Math.round(finite(w.height, 256))),
  }
}

/** The scene's depth map record with its defaults, or null without a URL. */
export function parseDepthMap(value: unknown): DepthMap | null {
  if (!value || typeof value !== 'object') return null
  const d = value as Record<string, unknown>
  if (typeof d.url !== 'string' || d.url === '') return null
  return {
    url: d.url,
    encoding: typeof d.encoding === 'string' ? d.encoding : 'rgb24',
    mapmode: finite(d.mapmode, 1),
    scale: finite(d.scale, 1),
    curve: finite(d.curve, 1),
    offset: finite(d.offset, 0),
  }
}

/** Where the camera starts: the old scene's centre seen from the new one. */
export function walkStart(walk: Walk): Vec3 {
  if (walk.kind === 'depth') return [-walk.origin[0], -walk.origin[1], -walk.origin[2]]
  const d = directionOf(walk.yaw + walk.headingOffset, walk.pitch)
  return [-d[0] * walk.distance, -d[1] * walk.distance, -d[2] * walk.distance]
}

/** Turn about the vertical axis by the heading offset (row-major). */
export function headingRows(headingOffset: number): Mat3 {
  const h = (headingOffset * Math.PI) / 180
  const c = Math.cos(h)
  const s = Math.sin(h)
  return [c, 0, s, 0, 1, 0, -s, 0, c]
}

/** Seconds a blend runs (a fade over the walk when the scene asks for none). */
export function walkBlend(walk: Walk, blend: Blend): Blend {
  return blend.type === 'none' ? { type: 'fade', duration: walk.duration, easing: 'easeInCubic' } : blend
}

export const blendSeconds = (blend: Blend): number => Math.max(0, blend.duration ?? 1)

/** How far the new scene has faded in, 0..1, `elapsed` seconds after the walk started. */
export function walkFade(walk: Walk, blend: Blend, elapsed: number): number {
  const t = Math.max(0, elapsed)
  if (walk.crossfade) {
    const p = walk.duration > 0 ? Math.min(1, t / walk.duration) : 1
    const { start, end } = walk.crossfade
    return easingOf(walk.crossfade.easing)(Math.min(1, Math.max(0, (p - start) / Math.max(1e-6, end - start))))
  }
  const seconds = blendSeconds(blend)
  return easingOf(blend.easing ?? 'easeInCubic')(seconds > 0 ? Math.min(1, t / seconds) : 1)
}

/** The easing's speed over 0..1, normalised to its fastest point. */
export function speedCurve(curve: string | Easing): (p: number) => number {
  const e = easingOf(curve)
  const step = 1 / 64
  const derivative = (p: number) => {
    const a = Math.max(0, p - step)
    const b = Math.min(1, p + step)
    return (e(b) - e(a)) / (b - a)
  }
  let maximum = 0
  for (let k = 0; k <= 64; k++) maximum = Math.max(maximum, derivative(k / 64))
  if (!(maximum > 0)) return () => 0
  return (p) => Math.min(1, Math.max(0, derivative(Math.min(1, Math.max(0, p))) / maximum))
}

/** Cube side for the stage's device-pixel width. */
export function walkCubeSize(stageDeviceWidth: number, maxTextureSize: number): number {
  return Math.min(maxTextureSize, stageDeviceWidth > 1400 ? 2048 : 1024)
}

/** Ground plane seen from the eye: each row's distance to the floor below the horizon. */
export function groundField(walk: Pick<Walk, 'cameraHeight' | 'far' | 'width' | 'height'>): DepthField {
  const { width, height } = walk
  const far = Math.max(10, walk.far)
  const eye = Math.max(1, walk.cameraHeight)
  const cm = new Float32Array(width * height)
  for (let row = 0; row < height; row++) {
    const s = Math.sin(((-90 + ((row + 0.5) / height) * 180) * Math.PI) / 180)
    cm.fill(s > 0 ? Math.min(far, eye / s) : far, row * width, (row + 1) * width)
  }
  return { width, height, cm }
}

const DEPTH_MIN = 10
const DEPTH_MAX = 200000

/** Depths from the RGBA pixels of a depth-map picture. */
export function decodeDepthMap(pixels: ArrayLike<number>, width: number, height: number, map: DepthMap): DepthField {
  const cm = new Float32Array(width * height)
  const rgb24 = map.encoding === 'rgb24'
  for (let i = 0; i < cm.length; i++) {
    const r = pixels[i * 4]
    const v = rgb24 ? (r * 65536 + pixels[i * 4 + 1] * 256 + pixels[i * 4 + 2]) / 16777215 : r / 255
    const depth =
      map.mapmode === 2
        ? (100 * map.scale) / Math.max(1e-6, Math.max(v, 0) ** map.curve)
        : 1000 * map.scale * (1 + map.offset) * (1 - Math.min(Math.max(v, 0), 1) ** map.curve)
    cm[i] = Math.min(DEPTH_MAX, Math.max(DEPTH_MIN, depth))
  }
  return { width, height, cm }
}

/** Bilinear depth at a direction: columns wrap around, rows are clamped. */
export function sampleDepth(field: DepthField, yaw: number, pitch: number): number {
  const { width, height, cm } = field
  const u = ((((yaw + 180) / 360) % 1) + 1) % 1
  const x = u * width - 0.5
  const y = Math.min(height - 1, Math.max(0, ((pitch + 90) / 180) * height - 0.5))
  const x0 = Math.floor(x)
  const y0 = Math.floor(y)
  const fx = x - x0
  const fy = y - y0
  const column = (c: number) => ((c % width) + width) % width
  const y1 = Math.min(height - 1, y0 + 1)
  const at = (c: number, r: number) => cm[r * width + column(c)]
  const top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx
  const bottom = at(x0, y1) * (1 - fx) + at(x0 + 1, y1) * fx
  return top * (1 - fy) + bottom * fy
}

/** Columns and rows of the environment mesh for a field (or the plain sphere without one). */
export function environmentGrid(field: DepthField | null): { columns: number; rows: number } {
  if (!field) return { columns: 90, rows: 45 }
  return {
    columns: Math.ceil(Math.max(64, Math.min(256, field.width / 4))),
    rows: Math.ceil(Math.max(32, Math.min(128, field.height / 4))),
  }
}

export const PLAIN_ENVIRONMENT_RADIUS = 500

/** The shape a scene is wrapped around: a sphere grid pushed out to the field's depths. */
export function environmentMesh(field: DepthField | null): GridData {
  const { columns, rows } = environmentGrid(field)
  return gridMesh(columns, rows, (u, v) => {
    const yaw = -180 + 360 * u
    const pitch = -90 + 180 * v
    const depth = field ? sampleDepth(field, yaw, pitch) : PLAIN_ENVIRONMENT_RADIUS
    const d = directionOf(yaw, pitch)
    return [d[0] * depth, d[1] * depth, d[2] * depth]
  })
}
