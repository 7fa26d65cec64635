// A photo record as a panorama engine scene, and the four view modes of full
// 360-degree photos.
import type { PhotoRecord, ProjectionInfo } from '../../model/types'
import type { Scene } from '../../engine'

export type ViewModeId = 'normal' | 'wide-angle' | 'little-planet' | 'mirror-ball'

export interface ViewMode {
  id: ViewModeId
  label: string
  description: string
  distortion: number
  distortionFovLink: number
  fov: number
  verticalLookAt: number
  stereographic: boolean
}

export const VIEW_MODES: readonly ViewMode[] = [
  {
    id: 'normal',
    label: 'Normal',
    description: 'Natural perspective',
    distortion: 0,
    distortionFovLink: 0,
    fov: 90,
    verticalLookAt: 0,
    stereographic: false,
  },
  {
    id: 'wide-angle',
    label: 'Wide angle',
    description: 'A broader, dramatic view',
    distortion: 0.5,
    distortionFovLink: 0.5,
    fov: 110,
    verticalLookAt: 0,
    stereographic: false,
  },
  {
    id: 'little-planet',
    label: 'Little planet',
    description: 'Wrap the horizon into a world',
    distortion: 1,
    distortionFovLink: 1,
    fov: 170,
    verticalLookAt: 90,
    stereographic: true,
  },
  {
    id: 'mirror-ball',
    label: 'Mirror ball',
    description: 'Reflect the full scene in a sphere',
    distortion: 3,
    distortionFovLink: 1,
    fov: 180,
    verticalLookAt: 0,
    stereographic: false,
  },
]

export const viewModeOf = (id: unknown): ViewMode => VIEW_MODES.find((mode) => mode.id === id) ?? VIEW_MODES[0]

/** What a mode sets at once, and what it tweens to. */
export function viewModeSettings(id: unknown, verticalOffset: number) {
  const mode = viewModeOf(id)
  const curved = mode.id === 'little-planet' || mode.id === 'mirror-ball'
  return {
    set: {
      architectural: 0,
      pannini: 0,
      distortion: curved ? 1 : 0,
      stereographic: mode.stereographic,
      limitView: curved ? 'range' : 'auto',
      fovType: mode.id === 'little-planet' ? 'VFOV' : 'MFOV',
      fovMax: curved ? 180 : 150,
    },
    tween: {
      distortion: mode.distortion,
      distortionFovLink: mode.distortionFovLink,
      fov: mode.fov,
      pitch: curved ? mode.verticalLookAt : verticalOffset,
    },
  }
}

const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null)
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

function verticalField(p: ProjectionInfo | undefined): number | null {
  const vfov = num(p?.verticalFov)
  if (vfov !== null && vfov > 0) return vfov
  const cropped = num(p?.croppedHeightPixels)
  const full = num(p?.fullHeightPixels)
  return cropped && full ? (cropped / full) * 180 : null
}

/** Engine pitch of the picture's centre, positive down. */
export function verticalOffsetOf(photo: PhotoRecord): number {
  const p = photo.projection
  const full = num(p?.fullHeightPixels)
  const cropped = num(p?.croppedHeightPixels)
  const top = num(p?.croppedTopPixels)
  if (full && cropped !== null && top !== null) return ((top + cropped / 2) / full - 0.5) * 180
  const offset = num(p?.verticalOffset)
  return offset ? -offset : 0
}

const hasCropData = (p: ProjectionInfo | undefined) =>
  [
    'fullWidthPixels',
    'fullHeightPixels',
    'croppedWidthPixels',
    'croppedHeightPixels',
    'croppedLeftPixels',
    'croppedTopPixels',
  ].every((key) => num((p as unknown as Record<string, unknown> | undefined)?.[key]) !== null)

// Asked wider than any picture allows, the engine's limit stops at the widest
// view it allows: the whole of a flat photo, and a partial panorama's full
// height (its sides as far as the window reaches), never a crop of it.
const FIT = 179

/** The field a photo opens at (and returns to on reset). */
export const openingFov = (photo: PhotoRecord): number => (photo.kind === 'sphere360' ? 90 : FIT)

/**
 * The engine scene of a photo. `standIn` says the address is a reduced picture of the photo (the
 * editor's previews): its zoom limit is then the photo's own, so the view does not widen to it.
 */
export function sceneForPhoto(photo: PhotoRecord, standIn = false): Scene {
  const url = photo.displayUrl || photo.sourceUrl || ''
  const p = photo.projection
  const partialFov = clamp(num(p?.horizontalFov) || 180, 30, 359)
  if (photo.kind === 'sphere360' || (photo.kind === 'partial' && p?.type === 'equirectangular' && hasCropData(p))) {
    const hfov = photo.kind === 'sphere360' ? 360 : partialFov
    const vfov = verticalField(p)
    const voffset = verticalOffsetOf(photo)
    const pixelWidth = standIn ? num(photo.width) : null
    return {
      image: {
        type: 'sphere',
        url,
        hfov,
        ...(vfov !== null ? { vfov } : {}),
        ...(voffset !== 0 ? { voffset } : {}),
        ...(pixelWidth ? { pixelWidth } : {}),
      },
      view:
        photo.kind === 'sphere360'
          ? {
              fovType: 'MFOV',
              maxPixelZoom: 1.5,
              yaw: 0,
              pitch: voffset,
              fov: 90,
              limitView: hfov < 359.999 ? 'range' : 'auto',
              bounds: null,
            }
          : {
              fovType: 'MFOV',
              maxPixelZoom: 1.5,
              yaw: 0,
              pitch: voffset,
              fov: openingFov(photo),
              limitView: 'range',
              bounds: null,
            },
    }
  }
  if (photo.kind === 'partial') {
    return {
      image: { type: 'cylinder', url, hfov: partialFov },
      view: { fovType: 'MFOV', maxPixelZoom: 1.5, yaw: 0, fov: openingFov(photo), limitView: 'range', bounds: null },
    }
  }
  return {
    image: { type: 'flat', url, hfov: 1 },
    view: { fovType: 'MFOV', limitView: 'fullrange', maxPixelZoom: 2, fov: FIT, bounds: null },
  }
}

/** Whether two records show the same picture geometry (a kept view stays valid). */
export function sameProjection(a: PhotoRecord, b: PhotoRecord): boolean {
  const keys = [
    'type',
    'horizontalFov',
    'verticalFov',
    'verticalOffset',
    'fullWidthPixels',
    'fullHeightPixels',
    'croppedWidthPixels',
    'croppedHeightPixels',
    'croppedLeftPixels',
    'croppedTopPixels',
  ] as const
  return (
    a.id === b.id &&
    a.kind === b.kind &&
    keys.every((key) => (a.projection?.[key] ?? null) === (b.projection?.[key] ?? null))
  )
}
