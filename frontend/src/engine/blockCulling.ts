// Which blocks of a mesh (bounding cones seen from the origin, see MeshBlock) a projection can
// show. A software rasteriser pays for every triangle it is handed, in view or not, so the
// blocks left out here are work saved; a block kept in error only costs time.
import type { ProjectionUniforms } from './camera'
import type { MeshBlock } from './gl'

type Vec3 = [number, number, number]

// radians kept beyond a block's cone for rounding in the shader's cull and the clip tests
const BLOCK_MARGIN = 0.01

/** A world direction in camera space: the column-major rotation applied, as the shader does. */
function toCamera(r: ArrayLike<number>, v: readonly number[]): Vec3 {
  return [
    r[0] * v[0] + r[3] * v[1] + r[6] * v[2],
    r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
    r[2] * v[0] + r[5] * v[1] + r[8] * v[2],
  ]
}

/**
 * Unit normals (camera space) of the four planes through the eye that bound a plain
 * perspective's clip square, each pointing out of it: a direction c shows only where
 * n . c <= 0 for all four. From the projection of camera.ts with d = 0 (w = c.z):
 * x = c.x sx + ox w and y = -(c.y + shift w) sy + oy w, both within -w..w.
 */
export function clipPlanes(p: ProjectionUniforms): Vec3[] {
  const { scaleX: sx, scaleY: sy, shift, offsetX: ox, offsetY: oy } = p
  const planes: Vec3[] = [
    [sx, 0, ox - 1],
    [-sx, 0, -ox - 1],
    [0, -sy, -shift * sy + oy - 1],
    [0, sy, shift * sy - oy - 1],
  ]
  return planes.map((n) => {
    const length = Math.hypot(n[0], n[1], n[2]) || 1
    return [n[0] / length, n[1] / length, n[2] / length]
  })
}

/**
 * The blocks that may reach inside the projection's cull cone and, for a plain perspective
 * from the centre (`plain`), inside its clip square too.
 */
export function seenBlocks(blocks: readonly MeshBlock[], p: ProjectionUniforms, plain: boolean): MeshBlock[] {
  const culls = p.cull > -1 && !p.eye[0] && !p.eye[1] && !p.eye[2]
  if (!culls && !plain) return [...blocks]
  const reach = Math.acos(Math.min(1, p.cull)) + BLOCK_MARGIN
  const planes = plain ? clipPlanes(p) : []
  return blocks.filter((b) => {
    const c = toCamera(p.rotation, b.centre)
    const limit = reach + b.radius
    if (culls && limit < Math.PI && c[2] <= Math.cos(limit)) return false
    // wholly beyond a plane: the cone's axis is further from it than the cone is wide
    const wide = b.radius + BLOCK_MARGIN
    if (wide >= Math.PI / 2) return true
    const sin = Math.sin(wide)
    return planes.every((n) => n[0] * c[0] + n[1] * c[1] + n[2] * c[2] <= sin)
  })
}
