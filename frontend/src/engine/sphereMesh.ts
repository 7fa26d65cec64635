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

/**
 * Rows of cells that the plain-perspective index set joins into one. A flat cell shifts the
 * picture through the chord across its longitude (a twelfth of a texel at 8K with the usual
 * step) far more than through the one down its latitude: two rows in one move it by under a
 * hundredth of a texel more, for half the triangles.
 */
export const PLAIN_ROW_JOIN = 2

/**
 * Latitude (degrees) beyond which a block is sampled anisotropically. A parallel there holds
 * 1 / cos of the texels it would at the equator, so isotropic filtering blurs along the
 * meridians by that factor; below it the loss is too small to see, and software renderers,
 * which pay for anisotropy on every pixel, draw most views without it.
 */
export const STEEP_LATITUDE = 40

export interface EquirectIndices {
  indices: Uint16Array | Uint32Array
  blocks: MeshBlock[]
}

export function equirectVertices(area: EquirectArea): {
  vertices: Float32Array
  /** Every cell: for projections that bend the straight edges of the cells. */
  fine: EquirectIndices
  /** Rows joined by PLAIN_ROW_JOIN: for the plain perspective, which keeps edges straight. */
  plain: EquirectIndices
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
  return {
    vertices,
    fine: blockOrder(vertices, columns, rows, 1),
    plain: blockOrder(vertices, columns, rows, PLAIN_ROW_JOIN),
  }
}

/**
 * Triangles of the grid's cells, `join` rows of cells making one (the last may be fewer),
 * indexed block by block with each block's bounding cone. A block spans BLOCK_CELLS columns and
 * rows of the grid whatever the join, so both index sets cull alike.
 */
function blockOrder(vertices: Float32Array, columns: number, rows: number, join: number): EquirectIndices {
  const bands: number[] = []
  for (let r = 0; r < rows; r += join) bands.push(r)
  bands.push(rows)
  const cells = (bands.length - 1) * columns
  const indices = (columns + 1) * (rows + 1) > 65535 ? new Uint32Array(cells * 6) : new Uint16Array(cells * 6)
  const blocks: MeshBlock[] = []
  const direction = (i: number) => [
    vertices[i * EQUIRECT_STRIDE],
    vertices[i * EQUIRECT_STRIDE + 1],
    vertices[i * EQUIRECT_STRIDE + 2],
  ]
  const bandsPerBlock = Math.max(1, Math.round(BLOCK_CELLS / join))
  let k = 0
  for (let b0 = 0; b0 < bands.length - 1; b0 += bandsPerBlock) {
    for (let c0 = 0; c0 < columns; c0 += BLOCK_CELLS) {
      const first = k
      const used: number[] = []
      for (let b = b0; b < Math.min(bands.length - 1, b0 + bandsPerBlock); b++)
        for (let c = c0; c < Math.min(columns, c0 + BLOCK_CELLS); c++) {
          const a = bands[b] * (columns + 1) + c
          const below = bands[b + 1] * (columns + 1) + c
          for (const i of [a, below, a + 1, a + 1, below, below + 1]) indices[k++] = i
          used.push(a, a + 1, below, below + 1)
        }
      const sum = [0, 0, 0]
      for (const i of used) {
        const d = direction(i)
        for (let j = 0; j < 3; j++) sum[j] += d[j]
      }
      const length = Math.hypot(sum[0], sum[1], sum[2]) || 1
      const centre: [number, number, number] = [sum[0] / length, sum[1] / length, sum[2] / length]
      let radius = 0
      for (const i of used) {
        const d = direction(i)
        const cos = (centre[0] * d[0] + centre[1] * d[1] + centre[2] * d[2]) / (Math.hypot(d[0], d[1], d[2]) || 1)
        radius = Math.max(radius, Math.acos(Math.min(1, Math.max(-1, cos))))
      }
      blocks.push({ first, count: k - first, centre, radius, steep: used.some((i) => isSteep(direction(i))) })
    }
  }
  return { indices, blocks }
}

const STEEP_SINE = Math.sin((STEEP_LATITUDE * Math.PI) / 180)
const isSteep = (d: number[]) => Math.abs(d[1]) > STEEP_SINE * (Math.hypot(d[0], d[1], d[2]) || 1)

export function createEquirectMesh(gl: GL, caps: GlCaps, area: EquirectArea): MeshRecord {
  const { vertices, fine, plain } = equirectVertices(area)
  const mesh = createMesh(gl, caps, vertices, fine.indices, EQUIRECT_STRIDE)
  // a mesh split for 16-bit indices no longer keeps the runs in one buffer
  if (mesh.parts.length !== 1) return mesh
  const indices = gl.createBuffer()!
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indices)
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, plain.indices, gl.STATIC_DRAW)
  return { ...mesh, blocks: fine.blocks, plain: { indices, blocks: plain.blocks } }
}
