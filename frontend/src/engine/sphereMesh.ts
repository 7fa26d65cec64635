// Mesh of one equirectangular piece with its texture coordinates on the vertices, so a pixel
// costs one texture fetch instead of a direction-to-longitude lookup.
//
// Each grid cell is a flat trapezoid between two parallels. Interpolated plainly, its longitude
// would bend towards the narrow side (by about a texel at 80 degrees, by a whole cell in the
// slivers at the poles). The longitude is therefore interpolated projectively, weighted by the
// parallel's radius: the fraction across each parallel then comes out exact, up to the poles.
//
// The cells are indexed in square blocks, each with a bounding cone, so that a view draws only
// the blocks it can see: most of a piece lies outside any one view, and a software rasteriser
// pays for every triangle it is handed, seen or not.
import { directionOf } from './camera'
import {
  createMesh,
  gridMesh,
  segmentsFor,
  SOURCE_SEGMENT_STEP,
  type GL,
  type GlCaps,
  type MeshBlock,
  type MeshRecord,
} from './gl'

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

/** Cells on a side of a block: some 18 degrees, about a hundred blocks in a half sphere. */
export const BLOCK_CELLS = 10

export function equirectVertices(area: EquirectArea): {
  vertices: Float32Array
  indices: Uint16Array | Uint32Array
  blocks: MeshBlock[]
} {
  const [yaw0, yaw1] = area.yaw
  const [pitch0, pitch1] = area.pitch
  const [tYaw0, tYaw1] = area.textureYaw
  const [tPitch0, tPitch1] = area.texturePitch
  const yawAt = (u: number) => yaw0 + (yaw1 - yaw0) * u
  const pitchAt = (v: number) => pitch0 + (pitch1 - pitch0) * v
  const columns = segmentsFor(yaw1 - yaw0, SOURCE_SEGMENT_STEP)
  const rows = segmentsFor(pitch1 - pitch0, SOURCE_SEGMENT_STEP)
  const grid = gridMesh(
    columns,
    rows,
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
  const { indices, blocks } = blockOrder(grid, columns, rows)
  return { vertices, indices, blocks }
}

/** The grid's cell indices regrouped block by block, with each block's bounding cone. */
function blockOrder(
  grid: { vertices: Float32Array; indices: Uint16Array | Uint32Array },
  columns: number,
  rows: number,
): { indices: Uint16Array | Uint32Array; blocks: MeshBlock[] } {
  const from = grid.indices
  const indices = new (from.constructor as Uint16ArrayConstructor | Uint32ArrayConstructor)(from.length)
  const blocks: MeshBlock[] = []
  const v = grid.vertices
  const direction = (i: number) => [v[i * 5], v[i * 5 + 1], v[i * 5 + 2]]
  let k = 0
  for (let r0 = 0; r0 < rows; r0 += BLOCK_CELLS) {
    for (let c0 = 0; c0 < columns; c0 += BLOCK_CELLS) {
      const first = k
      const used: number[] = []
      for (let r = r0; r < Math.min(rows, r0 + BLOCK_CELLS); r++)
        for (let c = c0; c < Math.min(columns, c0 + BLOCK_CELLS); c++) {
          const cell = (r * columns + c) * 6
          for (let j = 0; j < 6; j++) indices[k++] = from[cell + j]
          used.push(from[cell], from[cell + 1], from[cell + 2], from[cell + 5])
        }
      const sum = [0, 0, 0]
      for (const i of used) {
        const d = direction(i)
        for (let a = 0; a < 3; a++) sum[a] += d[a]
      }
      const length = Math.hypot(sum[0], sum[1], sum[2]) || 1
      const centre: [number, number, number] = [sum[0] / length, sum[1] / length, sum[2] / length]
      let radius = 0
      for (const i of used) {
        const d = direction(i)
        const cos = (centre[0] * d[0] + centre[1] * d[1] + centre[2] * d[2]) / (Math.hypot(d[0], d[1], d[2]) || 1)
        radius = Math.max(radius, Math.acos(Math.min(1, Math.max(-1, cos))))
      }
      blocks.push({ first, count: k - first, centre, radius })
    }
  }
  return { indices, blocks }
}

export function createEquirectMesh(gl: GL, caps: GlCaps, area: EquirectArea): MeshRecord {
  const { vertices, indices, blocks } = equirectVertices(area)
  const mesh = createMesh(gl, caps, vertices, indices, EQUIRECT_STRIDE)
  // a mesh split for 16-bit indices no longer keeps the runs in one buffer
  return mesh.parts.length === 1 ? { ...mesh, blocks } : mesh
}
