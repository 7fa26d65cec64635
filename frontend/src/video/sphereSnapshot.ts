// A whole 360° photo of the viewer's frame: six cube faces rendered by the engine, assembled on
// the graphics processor into an equirectangular picture, and the photo-sphere tags of a JPEG.
import type { Viewer } from '../engine'
import { rotationOf } from '../engine/camera'

const FACES: [number, number][] = [
  [90, 0],
  [-90, 0],
  [0, 90],
  [0, -90],
  [0, 0],
  [180, 0],
]
const MARGIN = 2
const DEG = Math.PI / 180

export const faceSize = (width: number) => Math.min(4096, Math.max(64, Math.ceil((width * 0.41) / 8) * 8))
/** The horizontal field of a face, a little wider than 90° so that neighbouring faces overlap. */
export const faceFov = (size: number) => (2 * Math.atan(size / (size - 2 * MARGIN))) / DEG

const VERTEX = `#version 300 es
in vec2 aPos;
out vec2 vUv;
void main() {
  vUv = aPos * 0.5 + 0.5;
  gl_Position = vec4(aPos, 0.0, 1.0);
}`

// vUv.y runs up the tile; uTile maps it onto the output rows counted from the top.
const FRAGMENT = `#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uFace[6];
uniform vec3 uRight[6];
uniform vec3 uDown[6];
uniform vec3 uForward[6];
uniform float uScale;
uniform float uCentreYaw;
uniform vec4 uTile;
out vec4 outColor;
vec4 faceColour(int i, vec3 d) {
  vec2 p = 0.5 + vec2(dot(uRight[i], d), dot(uDown[i], d)) / dot(uForward[i], d) * uScale;
  if (i == 0) return texture(uFace[0], p);
  if (i == 1) return texture(uFace[1], p);
  if (i == 2) return texture(uFace[2], p);
  if (i == 3) return texture(uFace[3], p);
  if (i == 4) return texture(uFace[4], p);
  return texture(uFace[5], p);
}
void main() {
  vec2 xy = uTile.xy + vec2(vUv.x, 1.0 - vUv.y) * uTile.zw;
  float yaw = uCentreYaw + (xy.x - 0.5) * 6.283185307179586;
  float pitch = (xy.y - 0.5) * 3.141592653589793;
  vec3 d = vec3(cos(pitch) * sin(yaw), sin(pitch), cos(pitch) * cos(yaw));
  vec3 a = abs(d);
  int face;
  if (a.x >= a.y && a.x >= a.z) face = d.x >= 0.0 ? 0 : 1;
  else if (a.y >= a.z) face = d.y >= 0.0 ? 2 : 3;
  else face = d.z >= 0.0 ? 4 : 5;
  outColor = vec4(faceColour(face, d).rgb, 1.0);
}`

type ViewFields = Viewer['state']

/** Renders the six faces at the viewer's current frame; the view is restored in every case. */
function renderFaces(viewer: Viewer, size: number): HTMLCanvasElement[] {
  const state = viewer.state as ViewFields
  const saved = { ...state }
  const faces: HTMLCanvasElement[] = []
  try {
    for (const [yaw, pitch] of FACES) {
      Object.assign(state, {
        yaw,
        pitch,
        roll: 0,
        fov: faceFov(size),
        fovType: 'HFOV',
        fovMin: 1,
        fovMax: 179,
        distortion: 0,
        stereographic: false,
        architectural: 0,
        pannini: 0,
        limitView: 'off',
        bounds: null,
        maxPixelZoom: null,
      })
      faces.push(viewer.screenshot({ width: size, height: size, hotspots: false }))
    }
  } finally {
    Object.assign(state, saved)
    viewer.invalidate()
  }
  return faces
}

function compile(gl: WebGL2RenderingContext): WebGLProgram {
  const shader = (type: number, text: string) => {
    const s = gl.createShader(type)!
    gl.shaderSource(s, text)
    gl.compileShader(s)
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS))
      throw new Error(`[sphere snapshot] shader: ${gl.getShaderInfoLog(s)}`)
    return s
  }
  const program = gl.createProgram()!
  gl.attachShader(program, shader(gl.VERTEX_SHADER, VERTEX))
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, FRAGMENT))
  gl.linkProgram(program)
  if (!gl.getProgramParameter(program, gl.LINK_STATUS))
    throw new Error(`[sphere snapshot] program: ${gl.getProgramInfoLog(program)}`)
  return program
}

/** The equirectangular picture of the viewer's frame, centred on `centreYaw` (degrees). */
export function makeSpherePicture(
  viewer: Viewer,
  { width, height, centreYaw }: { width: number; height: number; centreYaw: number },
): HTMLCanvasElement {
  const size = faceSize(width)
  const faces = renderFaces(viewer, size)
  const glCanvas = document.createElement('canvas')
  const gl = glCanvas.getContext('webgl2', {
    alpha: false,
    antialias: false,
    depth: false,
    stencil: false,
    premultipliedAlpha: false,
    preserveDrawingBuffer: true,
  })
  if (!gl) throw new Error('This computer’s graphics can’t make the 360° photo.')
  const output = document.createElement('canvas')
  output.width = width
  output.height = height
  const out = output.getContext('2d')
  if (!out) throw new Error('This computer can’t make a picture this large.')
  const textures: WebGLTexture[] = []
  try {
    const program = compile(gl)
    gl.useProgram(program)
    const buffer = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer)
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW)
    const pos = gl.getAttribLocation(program, 'aPos')
    gl.enableVertexAttribArray(pos)
    gl.vertexAttribPointer(pos, 2, gl.FLOAT, false, 0, 0)
    faces.forEach((face, i) => {
      const texture = gl.createTexture()!
      textures.push(texture)
      gl.activeTexture(gl.TEXTURE0 + i)
      gl.bindTexture(gl.TEXTURE_2D, texture)
      for (const [k, v] of [
        [gl.TEXTURE_MIN_FILTER, gl.LINEAR],
        [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
        [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE],
        [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE],
      ])
        gl.texParameteri(gl.TEXTURE_2D, k, v)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, face)
      gl.uniform1i(gl.getUniformLocation(program, `uFace[${i}]`), i)
      // Rows of the engine's view matrix for the face: right, down and forward.
      const m = rotationOf(FACES[i][0], FACES[i][1], 0)
      gl.uniform3f(gl.getUniformLocation(program, `uRight[${i}]`), m[0], m[1], m[2])
      gl.uniform3f(gl.getUniformLocation(program, `uDown[${i}]`), m[3], m[4], m[5])
      gl.uniform3f(gl.getUniformLocation(program, `uForward[${i}]`), m[6], m[7], m[8])
    })
    gl.uniform1f(gl.getUniformLocation(program, 'uScale'), (size - 2 * MARGIN) / (2 * size))
    gl.uniform1f(gl.getUniformLocation(program, 'uCentreYaw'), centreYaw * DEG)
    const viewport = gl.getParameter(gl.MAX_VIEWPORT_DIMS) as Int32Array
    const tile = Math.min(4096, viewport[0], viewport[1], gl.getParameter(gl.MAX_RENDERBUFFER_SIZE) as number)
    glCanvas.width = Math.min(tile, width)
    glCanvas.height = Math.min(tile, height)
    const tileUniform = gl.getUniformLocation(program, 'uTile')
    for (let y = 0; y < height; y += tile) {
      for (let x = 0; x < width; x += tile) {
        const w = Math.min(tile, width - x)
        const h = Math.min(tile, height - y)
        gl.viewport(0, glCanvas.height - h, w, h)
        gl.uniform4f(tileUniform, x / width, y / height, w / width, h / height)
        gl.drawArrays(gl.TRIANGLES, 0, 3)
        if (gl.isContextLost()) throw new Error('The graphics stopped while making the 360° photo. Try a smaller size.')
        out.drawImage(glCanvas, 0, 0, w, h, x, y, w, h)
      }
    }
    gl.deleteBuffer(buffer)
    gl.deleteProgram(program)
  } finally {
    for (const texture of textures) gl.deleteTexture(texture)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    for (const face of faces) face.width = face.height = 0
  }
  return output
}

// ---- photo-sphere tags ------------------------------------------------------------------------

const XMP_HEADER = 'http://ns.adobe.com/xap/1.0/'

const oneDecimal = (v: number) => {
  const r = Math.round(v * 10) / 10
  return Object.is(r, -0) ? '0' : String(r)
}

export function panoramaXmp({
  width,
  height,
  pitch = 0,
  horizontalFov = 100,
}: {
  width: number
  height: number
  pitch?: number
  horizontalFov?: number
}): string {
  const w = Math.round(width)
  const h = Math.round(height)
  return [
    '<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>',
    '<x:xmpmeta xmlns:x="adobe:ns:meta/">',
    '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">',
    '<rdf:Description rdf:about="" xmlns:GPano="http://ns.google.com/photos/1.0/panorama/">',
    '<GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>',
    '<GPano:ProjectionType>equirectangular</GPano:ProjectionType>',
    '<GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>',
    '<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>',
    `<GPano:CroppedAreaImageWidthPixels>${w}</GPano:CroppedAreaImageWidthPixels>`,
    `<GPano:CroppedAreaImageHeightPixels>${h}</GPano:CroppedAreaImageHeightPixels>`,
    `<GPano:FullPanoWidthPixels>${w}</GPano:FullPanoWidthPixels>`,
    `<GPano:FullPanoHeightPixels>${h}</GPano:FullPanoHeightPixels>`,
    `<GPano:InitialViewPitchDegrees>${oneDecimal(pitch)}</GPano:InitialViewPitchDegrees>`,
    '<GPano:InitialViewRollDegrees>0</GPano:InitialViewRollDegrees>',
    `<GPano:InitialHorizontalFOVDegrees>${oneDecimal(horizontalFov)}</GPano:InitialHorizontalFOVDegrees>`,
    '</rdf:Description>',
    '</rdf:RDF>',
    '</x:xmpmeta>',
    '<?xpacket end="w"?>',
  ].join('\n')
}

const isXmpSegment = (data: Uint8Array, start: number, length: number) => {
  const header = new TextEncoder().encode(XMP_HEADER + '\0')
  if (length - 2 < header.length) return false
  for (let i = 0; i < header.length; i++) if (data[start + 4 + i] !== header[i]) return false
  return true
}

/** The JPEG with one photo-sphere XMP segment, after its APP0 segments; an older XMP segment goes. */
export function insertPanoramaXmp(
  jpeg: Uint8Array,
  tags: { width: number; height: number; pitch?: number; horizontalFov?: number },
): Uint8Array {
  if (jpeg.length < 2 || jpeg[0] !== 0xff || jpeg[1] !== 0xd8) throw new Error('This is not a JPEG picture.')
  const payload = new TextEncoder().encode(XMP_HEADER + '\0' + panoramaXmp(tags))
  if (payload.length + 2 > 65535) throw new Error('The 360° photo tags are too long for a JPEG.')
  const segment = new Uint8Array(4 + payload.length)
  segment.set([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 0xff])
  segment.set(payload, 4)

  const parts: Uint8Array[] = [jpeg.subarray(0, 2)]
  let inserted = false
  let at = 2
  while (at + 4 <= jpeg.length) {
    const marker = jpeg[at + 1]
    if (jpeg[at] !== 0xff || !((marker >= 0xe0 && marker <= 0xef) || marker === 0xfe)) break
    const length = (jpeg[at + 2] << 8) | jpeg[at + 3]
    if (length < 2 || at + 2 + length > jpeg.length) break
    const end = at + 2 + length
    if (!(marker === 0xe1 && isXmpSegment(jpeg, at, length))) {
      if (!inserted && marker !== 0xe0) {
        parts.push(segment)
        inserted = true
      }
      parts.push(jpeg.subarray(at, end))
    }
    at = end
  }
  if (!inserted) parts.push(segment)
  parts.push(jpeg.subarray(at))
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let offset = 0
  for (const p of parts) {
    out.set(p, offset)
    offset += p.length
  }
  return out
}

// ---- names and sizes ---------------------------------------------------------------------------

const pad2 = (n: number) => String(n).padStart(2, '0')

/** "Beach 1m05.25s 360.jpg": the file name, the frame's time (hundredths truncated), the suffix. */
export function snapshotFileName(fileName: string, seconds: number, suffix: string, format: 'png' | 'jpeg'): string {
  const base = fileName.replace(/\.[^.]*$/, '') || 'Video'
  const hundredths = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 100 + 1e-6)
  const h = Math.floor(hundredths / 360000)
  const m = Math.floor((hundredths % 360000) / 6000)
  const s = ((hundredths % 6000) / 100).toFixed(2).padStart(5, '0')
  const time = h > 0 ? `${h}h${pad2(m)}m${s}s` : `${m}m${s}s`
  return `${base} ${time}${suffix}.${format === 'png' ? 'png' : 'jpg'}`
}

/** The full size of the 360° photo: the stream's width (both lenses for lens tracks), even, 512..8000. */
export function sphereSize(
  session: { streams: { width: number }[]; projection: string; calibration?: unknown } | null,
): { width: number; height: number } {
  let width = session?.streams[0]?.width ?? 3840
  if (session?.projection === 'dualFisheye' && (session.calibration as { layout?: string } | null)?.layout === 'tracks')
    width *= 2
  width = Math.min(8000, Math.max(512, Math.round(width / 2) * 2))
  return { width, height: width / 2 }
}

export interface SpherePreset {
  id: string
  label: string
  width: number
  height: number
}

export function spherePresets(full: { width: number; height: number }): SpherePreset[] {
  const presets: SpherePreset[] = [{ id: 'full', label: 'Full size', ...full }]
  for (const [id, width] of [
    ['5.7k', 5760],
    ['4k', 3840],
  ] as const)
    if (width < 0.95 * full.width) presets.push({ id, label: id === '5.7k' ? '5.7K' : '4K', width, height: width / 2 })
  return presets
}
