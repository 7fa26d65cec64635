// The part of the stage that GL hotspots cover, so that the layer smoothing their edges is
// cleared, resolved and laid over only there.
import { projectToScreen, type Camera, type Vec3 } from './camera'

/** Stage pixels (CSS, top-left origin); right and bottom exclusive. */
export interface ScreenRect {
  left: number
  top: number
  right: number
  bottom: number
}

/** Points in space a hotspot's drawing lies within, and the pixels its edges reach beyond them. */
export interface HotspotShape {
  points: readonly ArrayLike<number>[]
  pad: number
}

/**
 * The stage rectangle holding every shape, null when none reaches the stage, or 'stage' when
 * one cannot be bounded by its points: it crosses the plane of the eye, or the projection
 * bends straight edges, so the picture of a flat shape may bulge past its corners.
 */
export function screenBounds(camera: Camera, eye: Vec3, shapes: readonly HotspotShape[]): ScreenRect | 'stage' | null {
  let rect: ScreenRect | null = null
  for (const { points, pad } of shapes) {
    const projected = points.map((p) => projectToScreen(camera, p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]))
    const seen = projected.filter((at) => at.visible).length
    if (!seen) continue
    if (seen < projected.length || camera.d !== 0) return 'stage'
    for (const { x, y } of projected) rect = grown(rect, x - pad, y - pad, x + pad, y + pad)
  }
  if (!rect) return null
  const clipped = {
    left: Math.max(0, Math.floor(rect.left)),
    top: Math.max(0, Math.floor(rect.top)),
    right: Math.min(camera.width, Math.ceil(rect.right)),
    bottom: Math.min(camera.height, Math.ceil(rect.bottom)),
  }
  return clipped.left < clipped.right && clipped.top < clipped.bottom ? clipped : null
}

function grown(rect: ScreenRect | null, left: number, top: number, right: number, bottom: number): ScreenRect {
  if (!rect) return { left, top, right, bottom }
  return {
    left: Math.min(rect.left, left),
    top: Math.min(rect.top, top),
    right: Math.max(rect.right, right),
    bottom: Math.max(rect.bottom, bottom),
  }
}
