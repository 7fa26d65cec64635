// Mesh of one equirectangular piece with its texture coordinates on the vertices, so a pixel
// costs one texture fetch instead of a direction-to-longitude lookup.
//
// Each grid cell is a flat trapezoid between two parallels. Interpolated plainly, its longitude
// would bend towards the narrow side (by about a texel at 80 degrees, by a whole cell in the
// slivers at the poles). The longitude is therefore interpolated projectively, weighted by the
// parallel's radius: the fraction across each parallel then comes out exact, up to the poles.
import { directionOf } from './camera'
import { createMesh, gridMesh, segmentsFor, SOURCE_SEGMENT_STEP, type GL, type GlCaps, type MeshRecord } from './gl'

/** A piece's place on the sphere and the part of its texture that spans, all in degrees. */
export interface EquirectArea {
  yaw: [number, number]
  pitch: [number, number]
  textureYaw: [number, number]
  texturePitch: [number, number]
}

/** Floats per vertex: the position, then longitude times weight, latitude and the weight. */
export const EQUIRECT_STRIDE = 6

// keeps the weight off zero at a pole, where every longitude names the same point
const LEAST_WEIGHT = 1e-6

export function equirectVertices(area: EquirectArea): { vertices: Float32Array; indices: Uint16Array | Uint32Array } {
  const [yaw0, yaw1] = area.yaw
  const [pitch0, pitch1] = area.pitch
  const [tYaw0, tYaw1] = area.textureYaw
  const [tPitch0, tPitch1] = area.texturePitch
  const yawAt = (u: number) => yaw0 + (yaw1 - yaw0) * u
  const pitchAt = (v: number) => pitch0 + (pitch1 - pitch0) * v
  const grid = gridMesh(
    segmentsFor(yaw1 - yaw0, SOURCE_SEGMENT_STEP),
    segmentsFor(pitch1 - pitch0, SOURCE_SEGMENT_STEP),
    (u, v) => directionOf(yawAt(u), pitchAt(v)),
    (u, v) => [(yawAt(u) - tYaw0) / (tYaw1 - tYaw0), pitchAt(v)],
  )
  const count = grid.vertices.length / 5
  const vertices = new Float32Array(count * EQUIRECT_STRIDE)
  for (let i = 0; i < count; i++) {
    const from = i * 5
    const to = i * EQUIRECT_STRIDE
    const pitch = grid.vertices[from + 4]
    const weight = Math.max(LEAST_WEIGHT, Math.cos((pitch * Math.PI) / 180))
    vertices[to] = grid.vertices[from]
    vertices[to + 1] = grid.vertices[from + 1]
    vertices[to + 2] = grid.vertices[from + 2]
    vertices[to + 3] = grid.vertices[from + 3] * weight
    vertices[to + 4] = (pitch - tPitch0) / (tPitch1 - tPitch0)
    vertices[to + 5] = weight
  }
  return { vertices, indices: grid.indices }
}

export function createEquirectMesh(gl: GL, caps: GlCaps, area: EquirectArea): MeshRecord {
  const { vertices, indices } = equirectVertices(area)
  return createMesh(gl, caps, vertices, indices, EQUIRECT_STRIDE)
}
