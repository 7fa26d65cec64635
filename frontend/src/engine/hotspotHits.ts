// Which GL hotspot a stage point or a ray meets, from the top of the z order down. HTML boxes
// take their own pointer events.
import { screenToDirection, type Camera, type Vec3 } from './camera'
import { billboardCorners, screenRect } from './hotspotCorners'
import {
  addVec,
  boxCorners,
  directionInPolygon,
  insideQuad,
  normalise,
  polygonGeometry,
  rayQuad,
  raySphereFar,
  scaleVec,
} from './hotspotGeometry'
import type { Hotspot, RayHit } from './hotspot'

/** The topmost visible, enabled GL hotspot at a stage point. */
export function hitTest(sorted: readonly Hotspot[], camera: Camera, eye: Vec3, x: number, y: number): Hotspot | null {
  let direction: Vec3 | null | undefined
  const ray = () => (direction === undefined ? (direction = screenToDirection(camera, x, y)) : direction)
  for (const { hotspot, width, height } of hittable(sorted)) {
    const p = hotspot.props
    if (hotspot.kind === 'polygon') {
      const d = ray()
      if (hotspot.geometry && d && directionInPolygon(hotspot.geometry, d)) return hotspot
    } else if (p.distorted) {
      const d = ray()
      if (d && rayQuad(eye, d, boxCorners(p, width, height)) !== null) return hotspot
    } else if (hotspot.screen.visible) {
      const [tl, tr, bl, br] = screenRect(hotspot, hotspot.screen, width, height)
      if (insideQuad(x, y, [tl, tr, br, bl])) return hotspot
    }
  }
  return null
}

/**
 * GL hotspots a pointer can hit, from the top of the z order down: visible and enabled
 * filled polygons (the outline is all a hit test needs; meshes wait for the next draw) and
 * pictures with a texture and a size.
 */
function* hittable(sorted: readonly Hotspot[]): Generator<{ hotspot: Hotspot; width: number; height: number }> {
  for (let i = sorted.length - 1; i >= 0; i--) {
    const hotspot = sorted[i]
    const p = hotspot.props
    if (!p.visible || !p.enabled || hotspot.kind === 'html') continue
    if (hotspot.kind === 'polygon') {
      if (hotspot.geometryDirty) hotspot.geometry = polygonGeometry(p.points, p.line, p.depth)
      if (!p.line && hotspot.geometry) yield { hotspot, width: 0, height: 0 }
      continue
    }
    const { width, height } = hotspot.size()
    if (hotspot.texture && width > 0 && height > 0) yield { hotspot, width, height }
  }
}

export function hitTestRay(sorted: readonly Hotspot[], origin: Vec3, direction: Vec3, eye: Vec3): RayHit | null {
  const d = normalise(direction)
  for (const { hotspot, width, height } of hittable(sorted)) {
    const p = hotspot.props
    if (hotspot.kind === 'polygon') {
      const distance = raySphereFar(origin, d, p.depth)
      if (distance !== null && directionInPolygon(hotspot.geometry!, normalise(addVec(origin, scaleVec(d, distance)))))
        return { hotspot, distance }
      continue
    }
    const corners = p.distorted ? boxCorners(p, width, height) : billboardCorners(hotspot, eye, width, height)
    const distance = rayQuad(origin, d, corners)
    if (distance !== null) return { hotspot, distance }
  }
  return null
}
