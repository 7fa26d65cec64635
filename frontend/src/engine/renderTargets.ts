// Offscreen targets the renderer draws into: textures with a depth buffer, and cube maps.
import type { GL, TextureRecord } from './gl'

export interface RenderTarget {
  framebuffer: WebGLFramebuffer
  depth: WebGLRenderbuffer
  width: number
  height: number
  texture: TextureRecord
  /** Sub-rectangle origin (headset eyes); absent for whole targets. */
  x?: number
  y?: number
}

export interface CubeTarget {
  texture: WebGLTexture
  framebuffer: WebGLFramebuffer
  depth: WebGLRenderbuffer
  size: number
}

/** Linear magnification, the given minification, clamped on both axes (bound texture). */
export function clampedSampling(gl: GL, kind: number, minFilter: number): void {
  gl.texParameteri(kind, gl.TEXTURE_MAG_FILTER, gl.LINEAR)
  gl.texParameteri(kind, gl.TEXTURE_MIN_FILTER, minFilter)
  gl.texParameteri(kind, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE)
  gl.texParameteri(kind, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
}

function depthBuffer(gl: GL, width: number, height: number): WebGLRenderbuffer {
  const depth = gl.createRenderbuffer()!
  gl.bindRenderbuffer(gl.RENDERBUFFER, depth)
  gl.renderbufferStorage(gl.RENDERBUFFER, gl.DEPTH_COMPONENT16, width, height)
  return depth
}

export function createTarget(gl: GL, width: number, height: number): RenderTarget {
  const w = Math.max(1, Math.round(width))
  const h = Math.max(1, Math.round(height))
  const texture = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)
  clampedSampling(gl, gl.TEXTURE_2D, gl.LINEAR)
  const depth = depthBuffer(gl, w, h)
  const framebuffer = gl.createFramebuffer()!
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer)
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0)
  gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, depth)
  const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER)
  gl.bindFramebuffer(gl.FRAMEBUFFER, null)
  const target: RenderTarget = {
    framebuffer,
    depth,
    width: w,
    height: h,
    texture: { texture, width: w, height: h, bytes: w * h * 4 },
  }
  if (status !== gl.FRAMEBUFFER_COMPLETE) {
    deleteTarget(gl, target)
    throw new Error(`[lumivora-engine] render target ${w} x ${h} is incomplete (${status})`)
  }
  return target
}

export function deleteTarget(gl: GL, target: RenderTarget, keepTexture = false): void {
  gl.deleteFramebuffer(target.framebuffer)
  gl.deleteRenderbuffer(target.depth)
  if (!keepTexture) gl.deleteTexture(target.texture.texture)
}

/** RGBA bytes of a target with the top row first. */
export function readTarget(gl: GL, target: RenderTarget): Uint8ClampedArray<ArrayBuffer> {
  const { width, height } = target
  const raw = new Uint8Array(width * height * 4)
  gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, raw)
  gl.bindFramebuffer(gl.FRAMEBUFFER, null)
  const out = new Uint8ClampedArray(raw.length)
  const row = width * 4
  for (let y = 0; y < height; y++) out.set(raw.subarray((height - 1 - y) * row, (height - y) * row), y * row)
  return out
}

export function createCubeTarget(gl: GL, size: number): CubeTarget {
  const texture = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_CUBE_MAP, texture)
  for (let i = 0; i < 6; i++)
    gl.texImage2D(gl.TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, gl.RGBA, size, size, 0, gl.RGBA, gl.UNSIGNED_BYTE, null)
  clampedSampling(gl, gl.TEXTURE_CUBE_MAP, gl.LINEAR_MIPMAP_LINEAR)
  const depth = depthBuffer(gl, size, size)
  const framebuffer = gl.createFramebuffer()!
  return { texture, framebuffer, depth, size }
}

export function deleteCubeTarget(gl: GL, target: CubeTarget): void {
  gl.deleteTexture(target.texture)
  gl.deleteFramebuffer(target.framebuffer)
  gl.deleteRenderbuffer(target.depth)
}
