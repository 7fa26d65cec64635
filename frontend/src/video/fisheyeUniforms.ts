// The uniforms of the fisheye programs: each lens, the blend band, the seam map and the textures.
import { fisheyeLensUniforms, transpose, type LensDraw, type Mat3 } from './calibration'
import type { GL, ProgramRecord, TextureRecord } from '../engine/gl'

/** What one draw of the fisheye program needs beyond the engine's projection. */
export interface FisheyeDrawState {
  lenses: LensDraw[]
  textures: TextureRecord[]
  band: { inner: number; outer: number }
  turn: Mat3 | null
  inverseBase: number
  seam: { texture: WebGLTexture; turn: Float32Array } | null
  alpha: number
}

const columnMajor = (m: Mat3) => transpose(m)

/** Sets the lens, band and seam uniforms of a fisheye program that is in use. */
export function setFisheyeUniforms(gl: GL, program: ProgramRecord, state: FisheyeDrawState, firstUnit = 0): void {
  const u = program.uniforms
  const lens = state.lenses.map((l) => fisheyeLensUniforms(l, state.turn))
  const pair = <T>(pick: (i: number) => T) => [pick(0), pick(Math.min(1, lens.length - 1))]
  const flat = (values: ArrayLike<number>[]) => new Float32Array(values.flatMap((v) => Array.from(v)))
  gl.uniformMatrix3fv(u.uTurn, false, flat(pair((i) => columnMajor(lens[i].turn))))
  gl.uniform3fv(u.uPlace, flat(pair((i) => lens[i].place)))
  gl.uniform4fv(u.uFocal, flat(pair((i) => lens[i].focal)))
  gl.uniform4fv(u.uRadial, flat(pair((i) => lens[i].radial)))
  gl.uniform2fv(u.uRadialHigh, flat(pair((i) => lens[i].radialHigh)))
  gl.uniform4fv(u.uTangential, flat(pair((i) => lens[i].tangential)))
  gl.uniform4fv(u.uPrism, flat(pair((i) => lens[i].prism)))
  gl.uniform4fv(u.uRect, flat(pair((i) => lens[i].rect)))
  gl.uniform1fv(u.uLimit, new Float32Array(pair((i) => lens[i].limit)))
  gl.uniform1f(u.uLensCount, lens.length)
  gl.uniform2f(u.uBand, state.band.inner, state.band.outer)
  gl.uniform1f(u.uAlpha, state.alpha)
  gl.uniform4f(u.uEase, 8, state.inverseBase, Math.sin((12 * Math.PI) / 180), Math.sin((40 * Math.PI) / 180))
  for (let i = 0; i < 2; i++) {
    gl.activeTexture(gl.TEXTURE0 + firstUnit + i)
    gl.bindTexture(gl.TEXTURE_2D, state.textures[Math.min(i, state.textures.length - 1)].texture)
    gl.uniform1i(i === 0 ? u.uLens0 : u.uLens1, firstUnit + i)
  }
  if (state.seam && u.uSeam) {
    gl.activeTexture(gl.TEXTURE0 + firstUnit + 2)
    gl.bindTexture(gl.TEXTURE_2D, state.seam.texture)
    gl.uniform1i(u.uSeam, firstUnit + 2)
    gl.uniformMatrix3fv(u.uSeamTurn, false, state.seam.turn)
  }
}
