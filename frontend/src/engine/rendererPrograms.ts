// The renderer's own programs, the quad its screen passes draw with, and the uniform uploads
// they share.
import { PROJECTION_UNIFORM_NAMES, type ProjectionUniforms } from './camera'
import { createProgram, type GL, type ProgramRecord } from './gl'
import * as S from './shaders'

export type UniformValue = number | ArrayLike<number>

export type ProgramSet = Record<
  'textured' | 'equirect' | 'equirectUnculled' | 'color' | 'line' | 'transition' | 'fill' | 'env' | 'layer' | 'texel',
  ProgramRecord
>

export const PROJECTION_SET = [...PROJECTION_UNIFORM_NAMES]

export function buildPrograms(gl: GL): ProgramSet {
  const proj = PROJECTION_SET
  return {
    textured: createProgram(
      gl,
      S.TEXTURED_VERTEX,
      S.TEXTURED_FRAGMENT,
      ['aPosition', 'aUv'],
      [...proj, 'uTexture', 'uAlpha', 'uUvRect'],
    ),
    equirect: createProgram(
      gl,
      S.EQUIRECT_VERTEX,
      S.EQUIRECT_FRAGMENT,
      ['aPosition', 'aUv'],
      [...proj, 'uTexture', 'uAlpha'],
    ),
    equirectUnculled: createProgram(
      gl,
      S.EQUIRECT_VERTEX,
      S.EQUIRECT_UNCULLED_FRAGMENT,
      ['aPosition', 'aUv'],
      [...proj, 'uTexture', 'uAlpha'],
    ),
    color: createProgram(gl, S.COLOR_VERTEX, S.COLOR_FRAGMENT, ['aPosition'], [...proj, 'uColor']),
    line: createProgram(
      gl,
      S.LINE_VERTEX,
      S.PLAIN_FRAGMENT,
      ['aPosition', 'aOther', 'aEnd'],
      [...proj, 'uColor', 'uViewport', 'uWidth'],
    ),
    transition: createProgram(
      gl,
      S.QUAD_VERTEX,
      S.TRANSITION_FRAGMENT,
      ['aPosition', 'aUv'],
      ['uTexture', 'uAlpha', 'uMode', 'uParams', 'uColor', 'uAspect', 'uZoom'],
    ),
    fill: createProgram(gl, S.QUAD_VERTEX, S.PLAIN_FRAGMENT, ['aPosition', 'aUv'], ['uColor']),
    env: createProgram(gl, S.DIRECTION_VERTEX, S.ENV_FRAGMENT, ['aPosition'], [...proj, 'uEnvironment', 'uAlpha']),
    layer: createProgram(gl, S.QUAD_VERTEX, S.LAYER_FRAGMENT, ['aPosition', 'aUv'], ['uTexture']),
    texel: createProgram(gl, S.QUAD_VERTEX, S.TEXEL_FRAGMENT, ['aPosition', 'aUv'], ['uTexture', 'uPoint']),
  }
}

export function buildQuad(gl: GL): WebGLBuffer {
  const quad = gl.createBuffer()!
  gl.bindBuffer(gl.ARRAY_BUFFER, quad)
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1]), gl.STATIC_DRAW)
  gl.enableVertexAttribArray(0)
  return quad
}

/** Binds the quad as position (2 floats) and texture coordinates (2 floats). */
export function bindQuad(gl: GL, quad: WebGLBuffer): void {
  gl.bindBuffer(gl.ARRAY_BUFFER, quad)
  gl.enableVertexAttribArray(0)
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 16, 0)
  gl.enableVertexAttribArray(1)
  gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 16, 8)
}

/** The projection's uniforms into the program in use, which declares them. */
export function uploadProjection(
  gl: GL,
  u: ProgramRecord['uniforms'],
  p: ProjectionUniforms,
  depth: [number, number],
): void {
  gl.uniformMatrix3fv(u.uRotation, false, p.rotation)
  gl.uniform4f(u.uProjection, p.scaleX, p.scaleY, p.d, p.shift)
  gl.uniform2f(u.uOffset, p.offsetX, p.offsetY)
  gl.uniform3f(u.uEye, p.eye[0], p.eye[1], p.eye[2])
  gl.uniform1f(u.uCull, p.cull)
  gl.uniform2f(u.uDepth, depth[0], depth[1])
}

/** A number as a float, nine as a 3 x 3 matrix, up to four as a vector of their length. */
export function setUniform(gl: GL, location: WebGLUniformLocation, value: UniformValue): void {
  if (typeof value === 'number') return gl.uniform1f(location, value)
  const v = Array.from(value, Number)
  if (v.length === 9) return gl.uniformMatrix3fv(location, false, v)
  if (v.length <= 1) gl.uniform1f(location, v[0] ?? 0)
  else if (v.length === 2) gl.uniform2f(location, v[0], v[1])
  else if (v.length === 3) gl.uniform3f(location, v[0], v[1], v[2])
  else gl.uniform4f(location, v[0], v[1], v[2], v[3])
}
