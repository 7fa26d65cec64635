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
 * sample the texture anisotropically, the rest isotropically (see STEEP_LATITUDE).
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
  // the view axis in world space: the camera's z row of the column-major rotation
  const r = p.rotation
  const culls = p.cull > -1 && !eye[0] && !eye[1] && !eye[2]
  const reach = Math.acos(Math.min(1, p.cull)) + BLOCK_MARGIN
  const seen = set.blocks.filter((b) => {
    const limit = reach + b.radius
    return !culls || limit >= Math.PI || r[2] * b.centre[0] + r[5] * b.centre[1] + r[8] * b.centre[2] > Math.cos(limit)
  })
  bindMeshPart(gl, mesh.vertices, mesh.stride, uvSize)
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, set.indices)
  for (const steep of [false, true]) {
    const blocks = seen.filter((b) => !!b.steep === steep)
    if (!blocks.length) continue
    useAnisotropy(gl, caps, texture, steep)
    drawBlockRuns(gl, mesh, blocks)
  }
}

/** Draws blocks of the bound index set, joining runs that follow one another. */
function drawBlockRuns(gl: GL, mesh: MeshRecord, blocks: MeshBlock[]): void {
  const size = mesh.indexType === 32 ? 4 : 2
  const type = indexTypeOf(gl, mesh.indexType)
  let first = 0
  let count = 0
  const flush = () => {
    if (count) gl.drawElements(gl.TRIANGLES, count, type, first * size)
    count = 0
  }
  for (const b of blocks) {
    if (count && first + count === b.first) count += b.count
    else {
      flush()
      first = b.first
      count = b.count
    }
  }
  flush()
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
