// The known texels a sampling check compares what it reads back with.
import type { GL, TexelProbe, TextureRecord } from './gl'
import { clampedSampling } from './renderTargets'

/** A 1 x 1 texture of a known texel, for pictures that bring no probe of their own. */
export function testTexture(gl: GL): TextureRecord {
  const texel = new Uint8Array([40, 200, 120, 255])
  const texture = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, texel)
  clampedSampling(gl, gl.TEXTURE_2D, gl.NEAREST)
  return { texture, width: 1, height: 1, bytes: 4, probe: { points: [[0.5, 0.5]], rgba: texel } }
}

/** Whether the texels read back are the probe's; `exact` for the made-up texel of testTexture(). */
export function readsAsProbe(read: Uint8Array, probe: TexelProbe, exact: boolean): boolean {
  // colour management may round a picture's texels a little differently on the way in
  const tolerance = exact ? 2 : 24
  if (read.every((value, i) => Math.abs(value - probe.rgba[i]) <= tolerance)) return true
  console.warn(`[lumivora-engine] texels sample as ${[...read]} where the picture holds ${Array.from(probe.rgba)}`)
  return false
}
