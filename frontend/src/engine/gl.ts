// Small WebGL toolkit shared by the renderer and every picture source: context, programs,
// textures, meshes and grids. Works on WebGL 2 and falls back to WebGL 1.
import { multisamplesOf } from './multisample'

export type GL = WebGLRenderingContext | WebGL2RenderingContext

export interface GlCaps {
  webgl2: boolean
  maxTextureSize: number
  anisotropy: number
  anisotropyExt: EXT_texture_filter_anisotropic | null
  uintIndices: boolean
  /** Samples of the buffer that smooths edges for a single-sampled canvas; 0: none. */
  smoothSamples: number
}

export interface TextureRecord {
  texture: WebGLTexture
  width: number
  height: number
  bytes: number
  /** The anisotropy its sampling is set to, for textures whose draws change it. */
  anisotropy?: number
  /** A few of its texels as the picture held them, to tell whether sampling it still gives them. */
  probe?: TexelProbe
}

export interface TexelProbe {
  /** Texture coordinates of texel centres. */
  points: [number, number][]
  /** RGBA of each point in turn. */
  rgba: ArrayLike<number>
}

/** One drawable chunk of a mesh: its own buffers, addressable with its index type. */
export interface MeshPart {
  vertices: WebGLBuffer
  indices: WebGLBuffer
  count: number
  indexType: 16 | 32
}

/**
 * A run of a mesh's indices whose vertices all lie within `radius` radians of the direction
 * `centre` (unit length) seen from the origin.
 */
export interface MeshBlock {
  first: number
  count: number
  centre: [number, number, number]
  radius: number
  /** Reaches latitudes whose squeezed longitudes need anisotropic sampling to stay sharp. */
  steep?: boolean
}

export interface MeshRecord {
  vertices: WebGLBuffer
  indices: WebGLBuffer
  count: number
  indexType: 16 | 32
  stride: number
  /** More than one when a large mesh had to be split for a context without 32-bit indices. */
  parts: MeshPart[]
  /** Index runs that may be left out when the view cannot see them. */
  blocks?: MeshBlock[]
  /** Fewer, larger triangles over the same vertices, for projections that keep edges straight. */
  plain?: { indices: WebGLBuffer; blocks: MeshBlock[] }
}

export interface ProgramRecord {
  program: WebGLProgram
  attributes: Record<string, number>
  uniforms: Record<string, WebGLUniformLocation | null>
}

export type Picture =
  ImageBitmap | HTMLImageElement | HTMLCanvasElement | HTMLVideoElement | OffscreenCanvas | ImageData

/**
 * With `antialias` a WebGL 2 canvas stays single-sampled: edges are smoothed in a multisampled
 * buffer only where a frame has some (see multisample.ts). A WebGL 1 canvas multisamples itself.
 */
export function createGlContext(
  canvas: HTMLCanvasElement,
  options: { antialias?: boolean; preserveDrawingBuffer?: boolean } = {},
): { gl: GL; caps: GlCaps } | null {
  const antialias = options.antialias ?? true
  const attributes: WebGLContextAttributes = {
    alpha: false,
    depth: true,
    stencil: false,
    antialias: false,
    premultipliedAlpha: true,
    preserveDrawingBuffer: options.preserveDrawingBuffer ?? false,
    powerPreference: 'default',
  }
  let gl: GL | null = null
  let webgl2 = false
  try {
    gl = canvas.getContext('webgl2', attributes) as WebGL2RenderingContext | null
    webgl2 = !!gl
    if (!gl) gl = canvas.getContext('webgl', { ...attributes, antialias }) as WebGLRenderingContext | null
  } catch {
    gl = null
  }
  if (!gl) return null
  const anisotropyExt = (gl.getExtension('EXT_texture_filter_anisotropic') ??
    gl.getExtension('WEBKIT_EXT_texture_filter_anisotropic') ??
    gl.getExtension('MOZ_EXT_texture_filter_anisotropic')) as EXT_texture_filter_anisotropic | null
  const anisotropy = anisotropyExt
    ? Math.min(16, gl.getParameter(anisotropyExt.MAX_TEXTURE_MAX_ANISOTROPY_EXT) as number)
    : 1
  const uintIndices = webgl2 || !!gl.getExtension('OES_element_index_uint')
  return {
    gl,
    caps: {
      webgl2,
      maxTextureSize: gl.getParameter(gl.MAX_TEXTURE_SIZE) as number,
      anisotropy,
      anisotropyExt,
      uintIndices,
      smoothSamples: antialias ? multisamplesOf(gl) : 0,
    },
  }
}

function compile(gl: GL, type: number, text: string): WebGLShader {
  const shader = gl.createShader(type)
  if (!shader) throw new Error('[lumivora-engine] shader: the shader could not be created')
  gl.shaderSource(shader, text)
  gl.compileShader(shader)
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) ?? ''
    gl.deleteShader(shader)
    throw new Error('[lumivora-engine] shader: ' + log)
  }
  return shader
}

export function createProgram(
  gl: GL,
  vertexText: string,
  fragmentText: string,
  attributeNames: readonly string[],
  uniformNames: readonly string[],
): ProgramRecord {
  const vertex = compile(gl, gl.VERTEX_SHADER, vertexText)
  let fragment: WebGLShader
  try {
    fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentText)
  } catch (error) {
    gl.deleteShader(vertex)
    throw error
  }
  const program = gl.createProgram()!
  gl.attachShader(program, vertex)
  gl.attachShader(program, fragment)
  const attributes: Record<string, number> = {}
  attributeNames.forEach((name, i) => {
    gl.bindAttribLocation(program, i, name)
    attributes[name] = i
  })
  gl.linkProgram(program)
  gl.deleteShader(vertex)
  gl.deleteShader(fragment)
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? ''
    gl.deleteProgram(program)
    throw new Error('[lumivora-engine] program: ' + log)
  }
  const uniforms: Record<string, WebGLUniformLocation | null> = {}
  for (const name of uniformNames) uniforms[name] = gl.getUniformLocation(program, name)
  return { program, attributes, uniforms }
}

export function pictureSizeOf(picture: Picture): { width: number; height: number } {
  const p = picture as Partial<HTMLVideoElement & HTMLImageElement>
  if (p.videoWidth) return { width: p.videoWidth, height: p.videoHeight ?? 0 }
  if (p.naturalWidth) return { width: p.naturalWidth, height: p.naturalHeight ?? 0 }
  return { width: (picture as { width: number }).width, height: (picture as { height: number }).height }
}

const isPowerOfTwo = (n: number) => n > 0 && (n & (n - 1)) === 0

export interface PictureRect {
  x: number
  y: number
  width: number
  height: number
}

/**
 * A texture of the picture, or of the rectangle `part` of it. WebGL 2 reads the rectangle
 * straight from the picture (skipped rows and pixels); WebGL 1 cannot, so callers crop first.
 */
export function createTexture(
  gl: GL,
  caps: GlCaps,
  picture: Picture,
  options: {
    premultiply?: boolean
    mipmaps?: boolean
    repeatX?: boolean
    anisotropy?: number
    part?: PictureRect
  } = {},
): TextureRecord {
  const part = caps.webgl2 ? options.part : undefined
  const { width, height } = part ?? pictureSizeOf(picture)
  const powerSides = caps.webgl2 || (isPowerOfTwo(width) && isPowerOfTwo(height))
  const mipmapped = !!options.mipmaps && powerSides
  const repeat = !!options.repeatX && powerSides
  const texture = gl.createTexture()!
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false)
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, !!options.premultiply)
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.BROWSER_DEFAULT_WEBGL)
  if (part) uploadRect(gl as WebGL2RenderingContext, picture, part)
  else gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture as TexImageSource)
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, mipmapped ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE)
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
  const anisotropy = mipmapped ? (options.anisotropy ?? caps.anisotropy) : 1
  if (mipmapped) gl.generateMipmap(gl.TEXTURE_2D)
  if (anisotropy > 1) setAnisotropy(gl, caps, texture, anisotropy)
  const bytes = width * height * 4 * (mipmapped ? 4 / 3 : 1)
  return { texture, width, height, bytes, ...(mipmapped ? { anisotropy } : {}) }
}

function uploadRect(gl: WebGL2RenderingContext, picture: Picture, part: PictureRect): void {
  gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, part.x)
  gl.pixelStorei(gl.UNPACK_SKIP_ROWS, part.y)
  try {
    const source = picture as TexImageSource
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, part.width, part.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, source)
  } finally {
    gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, 0)
    gl.pixelStorei(gl.UNPACK_SKIP_ROWS, 0)
  }
}

/** Sets a texture's anisotropy (1: isotropic) where the context can filter so; binds it. */
function setAnisotropy(gl: GL, caps: GlCaps, texture: WebGLTexture, anisotropy: number): void {
  if (!caps.anisotropyExt || caps.anisotropy <= 1) return
  gl.bindTexture(gl.TEXTURE_2D, texture)
  gl.texParameterf(gl.TEXTURE_2D, caps.anisotropyExt.TEXTURE_MAX_ANISOTROPY_EXT, Math.min(anisotropy, caps.anisotropy))
}

/** Switches a mipmapped texture between isotropic and the context's anisotropic sampling. */
export function useAnisotropy(gl: GL, caps: GlCaps, record: TextureRecord, anisotropic: boolean): void {
  const anisotropy = anisotropic ? caps.anisotropy : 1
  if (record.anisotropy === undefined || record.anisotropy === anisotropy) return
  setAnisotropy(gl, caps, record.texture, anisotropy)
  record.anisotropy = anisotropy
}

export function deleteTexture(gl: GL, record: TextureRecord | null | undefined): void {
  if (record) gl.deleteTexture(record.texture)
}

/** Largest vertex count a chunk drawn with 16-bit indices may hold (65535 stays free as WebGL 2's restart index). */
export const MAX_SHORT_INDEXED_VERTICES = 65535

export interface SplitPart {
  vertices: Float32Array
  indices: Uint16Array
}

/**
 * Splits a triangle (or line-quad) mesh into chunks that 16-bit indices can address, copying
 * the vertices each chunk uses. Narrowing indices instead would wrap them and draw garbage.
 */
export function splitForShortIndices(
  vertices: Float32Array,
  indices: ArrayLike<number>,
  stride: number,
  limit = MAX_SHORT_INDEXED_VERTICES,
): SplitPart[] {
  if (indices.length % 3 !== 0)
    throw new Error('[lumivora-engine] mesh: a mesh over 65535 vertices must be a triangle list to be split')
  const parts: SplitPart[] = []
  let remap = new Map<number, number>()
  let used: number[] = []
  let out: number[] = []
  const flush = () => {
    if (!out.length) return
    const v = new Float32Array(used.length * stride)
    used.forEach((src, i) => v.set(vertices.subarray(src * stride, src * stride + stride), i * stride))
    parts.push({ vertices: v, indices: Uint16Array.from(out) })
    remap = new Map()
    used = []
    out = []
  }
  for (let t = 0; t < indices.length; t += 3) {
    const tri = [indices[t], indices[t + 1], indices[t + 2]]
    const fresh = new Set(tri.filter((i) => !remap.has(i))).size
    if (used.length + fresh > limit) flush()
    for (const i of tri) {
      let local = remap.get(i)
      if (local === undefined) {
        local = used.length
        remap.set(i, local)
        used.push(i)
      }
      out.push(local)
    }
  }
  flush()
  return parts
}

function uploadPart(gl: GL, vertices: Float32Array, indices: Uint16Array | Uint32Array): MeshPart {
  const vbo = gl.createBuffer()!
  gl.bindBuffer(gl.ARRAY_BUFFER, vbo)
  gl.bufferData(gl.ARRAY_BUFFER, vertices, gl.STATIC_DRAW)
  const ibo = gl.createBuffer()!
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, ibo)
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW)
  return { vertices: vbo, indices: ibo, count: indices.length, indexType: indices instanceof Uint32Array ? 32 : 16 }
}

export function createMesh(
  gl: GL,
  caps: GlCaps,
  vertices: Float32Array,
  indices: Uint16Array | Uint32Array,
  stride = 5,
): MeshRecord {
  let parts: MeshPart[]
  let largest = 0
  for (let i = 0; i < indices.length; i++) if (indices[i] > largest) largest = indices[i]
  if (indices instanceof Uint16Array) parts = [uploadPart(gl, vertices, indices)]
  else if (caps.uintIndices) parts = [uploadPart(gl, vertices, indices)]
  else if (largest < MAX_SHORT_INDEXED_VERTICES) parts = [uploadPart(gl, vertices, Uint16Array.from(indices))]
  else parts = splitForShortIndices(vertices, indices, stride).map((p) => uploadPart(gl, p.vertices, p.indices))
  const first = parts[0] ?? uploadPart(gl, vertices, new Uint16Array(0))
  if (!parts.length) parts = [first]
  return { ...first, stride, parts }
}

export function deleteMesh(gl: GL, record: MeshRecord | null | undefined): void {
  if (!record) return
  for (const part of record.parts) {
    gl.deleteBuffer(part.vertices)
    gl.deleteBuffer(part.indices)
  }
  if (record.plain) gl.deleteBuffer(record.plain.indices)
}

export interface GridData {
  vertices: Float32Array
  indices: Uint16Array | Uint32Array
}

export function gridMesh(
  columns: number,
  rows: number,
  position: (u: number, v: number) => ArrayLike<number>,
  uv: (u: number, v: number) => ArrayLike<number> = (u, v) => [u, v],
): GridData {
  const cols = Math.max(1, Math.round(columns))
  const rws = Math.max(1, Math.round(rows))
  const count = (cols + 1) * (rws + 1)
  const vertices = new Float32Array(count * 5)
  let k = 0
  for (let row = 0; row <= rws; row++) {
    for (let column = 0; column <= cols; column++) {
      const u = column / cols
      const v = row / rws
      const p = position(u, v)
      const t = uv(u, v)
      vertices[k++] = p[0]
      vertices[k++] = p[1]
      vertices[k++] = p[2]
      vertices[k++] = t[0]
      vertices[k++] = t[1]
    }
  }
  const indices = count > 65535 ? new Uint32Array(cols * rws * 6) : new Uint16Array(cols * rws * 6)
  k = 0
  for (let row = 0; row < rws; row++) {
    for (let column = 0; column < cols; column++) {
      const a = row * (cols + 1) + column
      indices[k++] = a
      indices[k++] = a + cols + 1
      indices[k++] = a + 1
      indices[k++] = a + 1
      indices[k++] = a + cols + 1
      indices[k++] = a + cols + 2
    }
  }
  return { vertices, indices }
}

export const SOURCE_SEGMENT_STEP = 1.8

export function segmentsFor(span: number, step = 4): number {
  return Math.max(2, Math.ceil(span / step))
}

/** Thick-line mesh from a polyline: per segment four vertices of (position, other end, side, end flag). */
export function lineMesh(points: readonly ArrayLike<number>[]): {
  vertices: Float32Array
  indices: Uint16Array | Uint32Array
} {
  const segments = Math.max(0, points.length - 1)
  const vertices = new Float32Array(segments * 4 * 8)
  const indices = segments * 4 > 65535 ? new Uint32Array(segments * 6) : new Uint16Array(segments * 6)
  let k = 0
  for (let s = 0; s < segments; s++) {
    const a = points[s]
    const b = points[s + 1]
    const rows: [ArrayLike<number>, ArrayLike<number>, number][] = [
      [a, b, 1],
      [a, b, -1],
      [b, a, 1],
      [b, a, -1],
    ]
    for (const [p, q, side] of rows) {
      vertices.set([p[0], p[1], p[2], q[0], q[1], q[2], side, 1], k)
      k += 8
    }
    const base = s * 4
    indices.set([base, base + 1, base + 2, base, base + 2, base + 3], s * 6)
  }
  return { vertices, indices }
}
