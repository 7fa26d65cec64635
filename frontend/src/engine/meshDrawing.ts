// Draw calls over a mesh's buffers: whole parts, the blocks a view can see, and line strips.
import type { ProjectionUniforms } from './camera'
import { useAnisotropy, type GL, type GlCaps, type MeshBlock, type MeshRecord, type TextureRecord } from './gl'

// radians kept beyond a block's cone for rounding in the shader's cull
const BLOCK_MARGIN = 0.01

const indexTypeOf = (gl: GL, bits: 16 | 32) => (bits === 32 ? gl.UNSIGNED_INT : gl.UNSIGNED_SHORT)

/** `uvSize` floats of texture coordinates follow the position; 0 draws without them. */
function bindMeshPart(gl: GL, vertices: WebGLBuffer, stride: number, uvSize: number): void {
  gl.bindBuffer(gl.ARRAY_BUFFER, vertices)
  gl.enableVertexAttribArray(0)
  gl.vertexAttribPointer(0, 3, gl.FLOAT, false, stride * 4, 0)
  if (uvSize) {
    gl.enableVertexAttribArray(1)
    gl.vertexAttribPointer(1, uvSize, gl.FLOAT, false, stride * 4, 12)
  } else {
    gl.disableVertexAttribArray(1)
  }
}

export function drawMesh(gl: GL, mesh: MeshRecord, uvSize: number): void {
  for (const part of mesh.parts) {
    if (!part.count) continue
    bindMeshPart(gl, part.vertices, mesh.stride, uvSize)
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, part.indices)
    gl.drawElements(gl.TRIANGLES, part.count, indexTypeOf(gl, part.indexType), 0)
  }
}

/**
 * Draws only the blocks of an index set that reach inside the projection's cull cone: every
 * fragment beyond it is discarded anyway, so the picture is the same. Blocks near the poles
 * sample the texture anisotropically, the rest isotropically (see STEEP_LATITUDE); the kind the
 * texture samples as already is drawn first, so a view holding both switches it once a frame.
 * Blocks never overlap on the screen, so their order leaves the picture as it is.
 */
export function drawSeenBlocks(
  gl: GL,
  caps: GlCaps,
  p: ProjectionUniforms | null,
  mesh: MeshRecord,
  texture: TextureRecord,
  uvSize: number,
  plain: boolean,
): void {
  const set = plain && mesh.plain ? mesh.plain : mesh.blocks ? { indices: mesh.indices, blocks: mesh.blocks } : null
  const eye = p?.eye
  if (!p || !set || !eye) {
    useAnisotropy(gl, caps, texture, true)
    return drawMesh(gl, mesh, uvSize)
  }
  const view: SeenView = {
    rotation: p.rotation,
    culls: p.cull > -1 && !eye[0] && !eye[1] && !eye[2],
    reach: Math.acos(Math.min(1, p.cull)) + BLOCK_MARGIN,
  }
  bindMeshPart(gl, mesh.vertices, mesh.stride, uvSize)
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, set.indices)
  const steepFirst = caps.anisotropy > 1 && texture.anisotropy === caps.anisotropy
  for (const steep of steepFirst ? STEEP_FIRST : FLAT_FIRST)
    drawBlockRuns(gl, mesh, set.blocks, view, steep, () => useAnisotropy(gl, caps, texture, steep))
}

const STEEP_FIRST = [true, false] as const
const FLAT_FIRST = [false, true] as const

interface SeenView {
  /** The camera's column-major rotation: its z row is the view axis in world space. */
  rotation: ArrayLike<number>
  culls: boolean
  /** Radians from the view axis that the stage reaches, with the margin. */
  reach: number
}

function isSeen(view: SeenView, b: MeshBlock): boolean {
  const limit = view.reach + b.radius
  const r = view.rotation
  return (
    !view.culls || limit >= Math.PI || r[2] * b.centre[0] + r[5] * b.centre[1] + r[8] * b.centre[2] > Math.cos(limit)
  )
}

/**
 * Draws the seen blocks of one kind of the bound index set, joining runs that follow one
 * another; `prepare` runs before the first draw, if there is one.
 */
function drawBlockRuns(
  gl: GL,
  mesh: MeshRecord,
  blocks: MeshBlock[],
  view: SeenView,
  steep: boolean,
  prepare: () => void,
): void {
  const size = mesh.indexType === 32 ? 4 : 2
  const type = indexTypeOf(gl, mesh.indexType)
  let first = 0
  let count = 0
  for (const b of blocks) {
    if (!!b.steep !== steep || !isSeen(view, b)) continue
    if (count && first + count === b.first) {
      count += b.count
      continue
    }
    if (count) gl.drawElements(gl.TRIANGLES, count, type, first * size)
    else prepare()
    first = b.first
    count = b.count
  }
  if (count) gl.drawElements(gl.TRIANGLES, count, type, first * size)
}

/** A line mesh's parts, 8 floats a vertex: aPosition (3), aOther (4) and aEnd (1). */
export function drawLineParts(gl: GL, mesh: MeshRecord): void {
  for (const part of mesh.parts) {
    gl.bindBuffer(gl.ARRAY_BUFFER, part.vertices)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 32, 0)
    gl.enableVertexAttribArray(1)
    gl.vertexAttribPointer(1, 4, gl.FLOAT, false, 32, 12)
    gl.enableVertexAttribArray(2)
    gl.vertexAttribPointer(2, 1, gl.FLOAT, false, 32, 28)
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, part.indices)
    gl.drawElements(gl.TRIANGLES, part.count, indexTypeOf(gl, part.indexType), 0)
  }
  gl.disableVertexAttribArray(2)
}
