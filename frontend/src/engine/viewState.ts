// The one mutable view state, its validating assignment and the limits that keep the
// view inside the picture and the caller's bounds.
import { DEG, FOV_TYPES, fovFromVfov, fovPair, normaliseYaw, type FovType } from './camera'

export type LimitMode = 'off' | 'auto' | 'lookat' | 'range' | 'fullrange' | 'offrange'
export const LIMIT_MODES: readonly LimitMode[] = ['off', 'auto', 'lookat', 'range', 'fullrange', 'offrange']

export interface ViewBounds {
  yawMin: number
  yawMax: number
  pitchMin: number
  pitchMax: number
}

export interface ViewState {
  yaw: number
  pitch: number
  roll: number
  fov: number
  fovType: FovType
  fovMin: number
  fovMax: number
  mfovRatio: number
  distortion: number
  distortionFovLink: number
  stereographic: boolean
  architectural: number
  pannini: number
  limitView: LimitMode
  bounds: ViewBounds | null
  maxPixelZoom: number | null
  tx: number
  ty: number
  tz: number
}

/** What the current picture covers (see sources). */
export interface Extent {
  hfov: number
  vfov: number
  voffset: number
  pixelsPerRadian: number
  flat: boolean
}

export interface StageSize {
  width: number
  height: number
}

const MOBILE_AGENT = /iPhone|iPad|iPod|Android|Mobile|Silk|Kindle|BlackBerry|IEMobile|Opera Mini/i

export function detectDesktop(
  nav: { userAgent?: string; maxTouchPoints?: number } | undefined = globalThis.navigator,
): boolean {
  if (!nav) return true
  const agent = nav.userAgent ?? ''
  if (MOBILE_AGENT.test(agent)) return false
  if (/Macintosh/.test(agent) && (nav.maxTouchPoints ?? 0) > 1) return false
  return true
}

export function defaultViewState(desktop: boolean): Readonly<ViewState> {
  return Object.freeze({
    yaw: 0,
    pitch: 0,
    roll: 0,
    fov: 90,
    fovType: desktop ? 'VFOV' : 'MFOV',
    fovMin: 1,
    fovMax: 179,
    mfovRatio: 4 / 3,
    distortion: 0,
    distortionFovLink: 0.5,
    stereographic: true,
    architectural: 0,
    pannini: 0,
    limitView: 'auto',
    bounds: null,
    maxPixelZoom: null,
    tx: 0,
    ty: 0,
    tz: 0,
  } satisfies ViewState)
}

export function copyViewState(state: ViewState): ViewState {
  return { ...state, bounds: state.bounds ? { ...state.bounds } : null }
}

const NUMERIC_KEYS = [
  'yaw',
  'pitch',
  'roll',
  'fov',
  'fovMin',
  'fovMax',
  'mfovRatio',
  'distortion',
  'distortionFovLink',
  'architectural',
  'pannini',
  'tx',
  'ty',
  'tz',
] as const

function toNumber(v: unknown): number {
  if (typeof v === 'string') return Number(v)
  return typeof v === 'number' ? v : NaN
}

function readBounds(v: unknown): ViewBounds | null {
  if (!v || typeof v !== 'object') return null
  const b = v as Record<string, unknown>
  const yawMin = toNumber(b.yawMin)
  const yawMax = toNumber(b.yawMax)
  const pitchMin = toNumber(b.pitchMin)
  const pitchMax = toNumber(b.pitchMax)
  if (![yawMin, yawMax, pitchMin, pitchMax].every(Number.isFinite)) return null
  if (yawMin > yawMax || pitchMin > pitchMax) return null
  return { yawMin, yawMax, pitchMin, pitchMax }
}

/** Validating assignment: anything unreadable is ignored rather than stored. */
export function applyViewProps(state: ViewState, partial: Partial<Record<keyof ViewState, unknown>>): void {
  for (const key of NUMERIC_KEYS) {
    if (!(key in partial)) continue
    const n = toNumber(partial[key])
    if (Number.isFinite(n)) state[key] = n
  }
  if ('fovType' in partial && FOV_TYPES.includes(partial.fovType as FovType)) state.fovType = partial.fovType as FovType
  if ('limitView' in partial && LIMIT_MODES.includes(partial.limitView as LimitMode))
    state.limitView = partial.limitView as LimitMode
  if ('stereographic' in partial) state.stereographic = Boolean(partial.stereographic)
  if ('bounds' in partial) state.bounds = readBounds(partial.bounds)
  if ('maxPixelZoom' in partial) {
    const z = partial.maxPixelZoom
    const n = z === null ? NaN : toNumber(z)
    state.maxPixelZoom = n > 0 ? n : null
  }
  state.yaw = normaliseYaw(state.yaw)
}

const vfovOf = (fov: number, state: ViewState, size: StageSize) =>
  fovPair(fov, state.fovType, size.width, size.height, state.mfovRatio).vfov

/** Narrowest vertical field at which one picture pixel covers at most `limit` screen pixels. */
export function pixelZoomFov(extent: Extent, limit: number, size: StageSize): number {
  const p = extent.pixelsPerRadian
  if (!(p > 0 && limit > 0)) return 0
  if (extent.flat) return size.height / (p * DEG * limit)
  let lo = 1e-6
  let hi = Math.tan(89.5 * DEG)
  for (let i = 0; i < 60; i++) {
    const h = (lo + hi) / 2
    const c = size.height / 2 / h
    const l = Math.atan((h * size.width) / size.height)
    if (c / Math.sqrt(Math.cos(l)) > p * limit) lo = h
    else hi = h
  }
  return (2 * Math.atan(hi)) / DEG
}

function clampYaw(yaw: number, bounds: ViewBounds, margin: number): number {
  const c = (bounds.yawMin + bounds.yawMax) / 2
  const r = (bounds.yawMax - bounds.yawMin) / 2 - margin
  if (r <= 0) return normaliseYaw(c)
  const offset = Math.min(r, Math.max(-r, normaliseYaw(yaw - c)))
  return normaliseYaw(c + offset)
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

/** Keeps fov and direction inside the limits; reports whether yaw, pitch or fov changed. */
export function constrainView(state: ViewState, size: StageSize, extent: Extent | null): boolean {
  const before = `${state.yaw}:${state.pitch}:${state.fov}`
  const cap = state.stereographic && state.distortion > 0 ? 170 : 179
  const pictureBounds: ViewBounds = extent
    ? {
        yawMin: -extent.hfov / 2,
        yawMax: extent.hfov / 2,
        pitchMin: extent.voffset - extent.vfov / 2,
        pitchMax: extent.voffset + extent.vfov / 2,
      }
    : { yawMin: -180, yawMax: 180, pitchMin: -90, pitchMax: 90 }
  const bounds = state.limitView === 'auto' ? pictureBounds : (state.bounds ?? pictureBounds)
  let mode: LimitMode = state.limitView
  if (mode === 'auto') {
    const partial = extent && (extent.flat || extent.vfov < 180 || extent.hfov < 360)
    mode = partial ? 'range' : 'off'
  }
  const dy = bounds.yawMax - bounds.yawMin
  const dp = bounds.pitchMax - bounds.pitchMin
  const yawFree = dy >= 360
  const pitchFree = dp >= 180

  let largest = vfovOf(Math.min(state.fovMax, cap), state, size)
  let smallest = vfovOf(Math.max(1e-6, state.fovMin), state, size)
  const zoomLimit = state.maxPixelZoom ?? (extent?.flat ? 1 : null)
  if (zoomLimit !== null && extent) smallest = Math.max(smallest, pixelZoomFov(extent, zoomLimit, size))

  const pitchCap = pitchFree ? Infinity : dp
  const yawCap = yawFree
    ? Infinity
    : (2 * Math.atan((Math.tan((Math.min(dy, 179.999) * DEG) / 2) * size.height) / size.width)) / DEG
  if (mode === 'range') largest = Math.min(largest, pitchCap, yawCap)
  else if (mode === 'fullrange') largest = Math.min(largest, Math.max(pitchCap, yawCap))

  if (smallest > largest) smallest = largest
  const vfov = vfovOf(state.fov, state, size)
  const clamped = clamp(vfov, smallest, largest)
  if (Math.abs(clamped - vfov) > 1e-9)
    state.fov = fovFromVfov(clamped, state.fovType, size.width, size.height, state.mfovRatio)

  state.yaw = normaliseYaw(state.yaw)
  state.pitch = clamp(state.pitch, -90, 90)

  if (mode === 'lookat') {
    if (!yawFree) state.yaw = clampYaw(state.yaw, bounds, 0)
    state.pitch = clamp(state.pitch, bounds.pitchMin, bounds.pitchMax)
  } else if (mode === 'range' || mode === 'fullrange' || mode === 'offrange') {
    const pair = fovPair(state.fov, state.fovType, size.width, size.height, state.mfovRatio)
    if (!yawFree) state.yaw = clampYaw(state.yaw, bounds, pair.hfov / 2)
    if (!pitchFree) {
      if (pair.vfov >= dp) state.pitch = (bounds.pitchMin + bounds.pitchMax) / 2
      else state.pitch = clamp(state.pitch, bounds.pitchMin + pair.vfov / 2, bounds.pitchMax - pair.vfov / 2)
    }
  }
  return `${state.yaw}:${state.pitch}:${state.fov}` !== before
}

/** Field of view (of the state's type) after magnifying the half-angle tangent by factor. */
export function zoomFov(fov: number, factor: number, state: ViewState, size: StageSize): number {
  const vfov = vfovOf(fov, state, size)
  const next = Math.min(179.9, (2 * Math.atan(Math.max(1e-7, Math.tan((vfov * DEG) / 2) * factor))) / DEG)
  return fovFromVfov(next, state.fovType, size.width, size.height, state.mfovRatio)
}

type FovFrame = Pick<ViewState, 'fovType' | 'mfovRatio'>

export function convertFov(fov: number, from: FovFrame, to: FovFrame, size: StageSize): number {
  if (from.fovType === to.fovType && from.mfovRatio === to.mfovRatio) return fov
  const vfov = fovPair(fov, from.fovType, size.width, size.height, from.mfovRatio).vfov
  return fovFromVfov(vfov, to.fovType, size.width, size.height, to.mfovRatio)
}

const COMMON_WIDTHS = [320, 360, 400, 480, 640, 720, 768, 800, 1024, 1080, 1280, 1366, 1440, 1920, 2560]

/** On phones and tablets, snap the ratio so the backing width is a common screen width. */
export function snapPixelRatio(width: number, ratio: number, desktop: boolean): number {
  if (desktop || ratio === 1) return ratio
  const device = width * ratio
  const s = COMMON_WIDTHS.find((w) => Math.abs(w - device) <= 2)
  return s === undefined ? ratio : s / width
}
