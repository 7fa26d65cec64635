// Camera model: field-of-view types, distortion, architectural correction and the
// one projection family shared by the processor and every vertex program.
// Frame: x right, y down, z forward at yaw 0 / pitch 0; angles in degrees.

export const DEG = Math.PI / 180
export const SPHERE_RADIUS = 1000

export type FovType = 'VFOV' | 'HFOV' | 'DFOV' | 'MFOV'
export const FOV_TYPES: readonly FovType[] = ['VFOV', 'HFOV', 'DFOV', 'MFOV']

export type Vec3 = [number, number, number]
export type Mat3 = [number, number, number, number, number, number, number, number, number]

export interface Camera {
  width: number
  height: number
  hfov: number
  vfov: number
  scale: number
  d: number
  shift: number
  m: Mat3
  yaw: number
  pitch: number
  roll: number
}

export interface CameraInput {
  width: number
  height: number
  yaw: number
  pitch: number
  roll: number
  fov: number
  fovType: string
  mfovRatio?: number
  distortion: number
  distortionFovLink: number
  stereographic: boolean
  architectural: number
}

export interface ProjectionUniforms {
  rotation: Float32Array
  scaleX: number
  scaleY: number
  d: number
  shift: number
  offsetX: number
  offsetY: number
  eye: Vec3
  cull: number
}

export interface ScreenTile {
  x: number
  y: number
  width: number
  height: number
  fullWidth: number
  fullHeight: number
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export function directionOf(yaw: number, pitch: number): Vec3 {
  const y = yaw * DEG
  const p = pitch * DEG
  return [Math.cos(p) * Math.sin(y), Math.sin(p), Math.cos(p) * Math.cos(y)]
}

export function yawPitchOf(x: number, y: number, z: number): { yaw: number; pitch: number } {
  return { yaw: Math.atan2(x, z) / DEG, pitch: Math.atan2(y, Math.hypot(x, z)) / DEG }
}

export function normaliseYaw(a: number): number {
  let r = (a + 180) % 360
  if (r < 0) r += 360
  r -= 180
  return r === -180 ? 180 : r
}

export function fovPair(
  fov: number,
  fovType: string,
  width: number,
  height: number,
  mfovRatio = 4 / 3,
): { hfov: number; vfov: number } {
  const w = Math.max(1, width)
  const h = Math.max(1, height)
  const a = Math.tan((clamp(fov, 1e-4, 179.999) * DEG) / 2)
  let tanH: number
  let tanV: number
  switch (fovType) {
    case 'HFOV':
      tanH = a
      tanV = (a * h) / w
      break
    case 'DFOV': {
      const diag = Math.hypot(w, h)
      tanH = (a * w) / diag
      tanV = (a * h) / diag
      break
    }
    case 'MFOV':
      if (w / h >= mfovRatio) {
        tanH = a
        tanV = (a * h) / w
      } else {
        tanV = a / mfovRatio
        tanH = (tanV * w) / h
      }
      break
    default:
      tanV = a
      tanH = (a * w) / h
  }
  return { hfov: (2 * Math.atan(tanH)) / DEG, vfov: (2 * Math.atan(tanV)) / DEG }
}

export function fovFromVfov(vfov: number, fovType: string, width: number, height: number, mfovRatio = 4 / 3): number {
  const w = Math.max(1, width)
  const h = Math.max(1, height)
  const a = Math.tan((vfov * DEG) / 2)
  let c: number
  switch (fovType) {
    case 'HFOV':
      c = (a * w) / h
      break
    case 'DFOV':
      c = (a * Math.hypot(w, h)) / h
      break
    case 'MFOV':
      c = w / h >= mfovRatio ? (a * w) / h : a * mfovRatio
      break
    default:
      c = a
  }
  return (2 * Math.atan(c)) / DEG
}

export function distortionForFov(distortion: number, link: number, vfov: number): number {
  if (distortion === 0) return 0
  if (!(link > 0)) return distortion
  return distortion * Math.sin(Math.pow(Math.min(1, vfov / 130), 2 * link) * (Math.PI / 2))
}

const ARCHITECTURAL: readonly [number, number, number][] = [
  [0, 0, 0],
  [5, 0.2, 0.1075],
  [15, 1.9, 0.2947],
  [25, 5.6, 0.4272],
  [35, 11, 0.5365],
  [45, 18.7, 0.5899],
  [60, 34.6, 0.5659],
  [90, 90, 0],
]

/** Tilt actually applied and plane shift that keep vertical lines vertical at this pitch. */
export function architecturalCorrection(pitch: number): { tilt: number; shiftValue: number } {
  const e = Math.min(90, Math.abs(pitch))
  if (e === 0) return { tilt: 0, shiftValue: 0 }
  let i = ARCHITECTURAL.findIndex((row) => row[0] >= e)
  if (i < 1) i = 1
  const [p0, t0, s0] = ARCHITECTURAL[i - 1]
  const [p1, t1, s1] = ARCHITECTURAL[i]
  const f = (e - p0) / (p1 - p0)
  const sign = Math.sign(pitch)
  return { tilt: sign * (t0 + (t1 - t0) * f), shiftValue: -sign * (s0 + (s1 - s0) * f) }
}

export function rotationOf(yaw: number, pitch: number, roll: number): Mat3 {
  const Y = yaw * DEG
  const P = pitch * DEG
  const R = roll * DEG
  const r: Vec3 = [Math.cos(Y), 0, -Math.sin(Y)]
  const u: Vec3 = [-Math.sin(P) * Math.sin(Y), Math.cos(P), -Math.sin(P) * Math.cos(Y)]
  const f: Vec3 = [Math.cos(P) * Math.sin(Y), Math.sin(P), Math.cos(P) * Math.cos(Y)]
  const cr = Math.cos(R)
  const sr = Math.sin(R)
  return [
    r[0] * cr + u[0] * sr,
    r[1] * cr + u[1] * sr,
    r[2] * cr + u[2] * sr,
    u[0] * cr - r[0] * sr,
    u[1] * cr - r[1] * sr,
    u[2] * cr - r[2] * sr,
    f[0],
    f[1],
    f[2],
  ]
}

export function buildCamera(input: CameraInput): Camera {
  const { width, height } = input
  const { hfov, vfov } = fovPair(input.fov, input.fovType, width, height, input.mfovRatio ?? 4 / 3)
  let d = distortionForFov(input.distortion, input.distortionFovLink, vfov)
  let scale = height / 2 / Math.tan((vfov * DEG) / 2)
  if (!input.stereographic && input.distortion > 0) {
    const i = (clamp(vfov, 1e-4, 179.999) * DEG) / 2
    const n =
      (input.distortion + Math.pow(Math.min(input.distortion, 1), 10) / 10) *
      Math.sin(Math.pow(vfov / 180, Math.max(0, input.distortionFovLink)) * (Math.PI / 2))
    d = 3 * n * n
    scale = (height / 2) * (1 / Math.tan(Math.asin(Math.sin(i) / (1 + 0.72 * d))))
  }
  let pitch = input.pitch
  let shift = 0
  if (input.architectural > 0) {
    const k = Math.min(1, input.architectural)
    const { tilt, shiftValue } = architecturalCorrection(input.pitch)
    pitch = input.pitch + (tilt - input.pitch) * k
    shift = shiftValue * k
  }
  return {
    width,
    height,
    hfov,
    vfov,
    scale,
    d,
    shift,
    m: rotationOf(input.yaw, pitch, input.roll),
    yaw: input.yaw,
    pitch: input.pitch,
    roll: input.roll,
  }
}

export function applyRotation(m: Mat3, x: number, y: number, z: number): Vec3 {
  return [m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z]
}

export function projectToScreen(
  camera: Camera,
  x: number,
  y: number,
  z: number,
): { x: number; y: number; visible: boolean; depth: number } {
  const c = applyRotation(camera.m, x, y, z)
  const len = Math.hypot(c[0], c[1], c[2]) || 1
  const d = camera.d
  const cz = c[2] / len
  const q = cz + d
  const visible = q > 1e-6 && (d <= 1 || cz >= -1 / d)
  const u = c[0] / len / q
  const v = c[1] / len / q + camera.shift
  return {
    x: camera.width / 2 + u * camera.scale,
    y: camera.height / 2 + v * camera.scale,
    visible,
    depth: SPHERE_RADIUS * cz,
  }
}

export function screenToDirection(camera: Camera, sx: number, sy: number): Vec3 | null {
  const i = (sx - camera.width / 2) / camera.scale
  const o = (sy - camera.height / 2) / camera.scale - camera.shift
  const n = Math.hypot(i, o)
  let c: Vec3
  if (n < 1e-12) {
    c = [0, 0, 1]
  } else {
    const l = (n * camera.d) / Math.sqrt(1 + n * n)
    if (l > 1) return null
    const t = Math.atan(n) + Math.asin(l)
    c = [(Math.sin(t) * i) / n, (Math.sin(t) * o) / n, Math.cos(t)]
  }
  const m = camera.m
  return [
    m[0] * c[0] + m[3] * c[1] + m[6] * c[2],
    m[1] * c[0] + m[4] * c[1] + m[7] * c[2],
    m[2] * c[0] + m[5] * c[1] + m[8] * c[2],
  ]
}

export function pixelsPerRadianAtCentre(camera: Camera): number {
  return camera.scale / (1 + camera.d)
}

/** Row-major 3 x 3 to the column order GL expects. */
export function columnOrder(m: Mat3): Float32Array {
  return new Float32Array([m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]])
}

export function cameraUniforms(camera: Camera) {
  return {
    rotation: columnOrder(camera.m),
    scaleX: (2 * camera.scale) / camera.width,
    scaleY: (2 * camera.scale) / camera.height,
    d: camera.d,
    shift: camera.shift,
  }
}

/** Smallest cosine to the view axis any stage pixel can have, with a margin; -2 disables culling. */
export function edgeCull(camera: Camera): number {
  let largest = 0
  for (const fx of [0, 0.5, 1]) {
    for (const fy of [0, 0.5, 1]) {
      if (fx === 0.5 && fy === 0.5) continue
      const n = ((fx - 0.5) * camera.width) / camera.scale
      const o = ((fy - 0.5) * camera.height) / camera.scale - camera.shift
      const a = Math.hypot(n, o)
      const h = (a * camera.d) / Math.sqrt(1 + a * a)
      if (h > 1) return -2
      largest = Math.max(largest, Math.atan(a) + Math.asin(h))
    }
  }
  const e = largest + 8 * DEG
  return e < Math.PI ? Math.cos(e) : -2
}

export function projectionUniforms(
  camera: Camera,
  eye: Vec3 = [0, 0, 0],
  tile?: ScreenTile | null,
): ProjectionUniforms {
  const base = cameraUniforms(camera)
  let { scaleX, scaleY } = base
  let offsetX = 0
  let offsetY = 0
  if (tile) {
    const cw = tile.fullWidth / tile.width
    const ch = tile.fullHeight / tile.height
    const u = (tile.x + tile.width / 2) / tile.fullWidth
    const f = (tile.y + tile.height / 2) / tile.fullHeight
    scaleX *= cw
    scaleY *= ch
    offsetX = -(2 * u - 1) * cw
    offsetY = (2 * f - 1) * ch
  }
  const d = camera.d
  const cull = Math.max(d >= 0.999 ? -Math.min(1, 1 / d) + 0.002 : -2, edgeCull(camera))
  return {
    rotation: base.rotation,
    scaleX,
    scaleY,
    d,
    shift: base.shift,
    offsetX,
    offsetY,
    eye: [...eye] as Vec3,
    cull,
  }
}

/** Draw a mesh whose local point q stands for the world point T q + e (walks). */
export function movedFrame(p: ProjectionUniforms, m: Mat3, t: Mat3, e: Vec3): ProjectionUniforms {
  const mt: Mat3 = [0, 0, 0, 0, 0, 0, 0, 0, 0]
  for (let r = 0; r < 3; r++)
    for (let c = 0; c < 3; c++) mt[r * 3 + c] = m[r * 3] * t[c] + m[r * 3 + 1] * t[3 + c] + m[r * 3 + 2] * t[6 + c]
  const de: Vec3 = [p.eye[0] - e[0], p.eye[1] - e[1], p.eye[2] - e[2]]
  const eye: Vec3 = [
    t[0] * de[0] + t[3] * de[1] + t[6] * de[2],
    t[1] * de[0] + t[4] * de[1] + t[7] * de[2],
    t[2] * de[0] + t[5] * de[1] + t[8] * de[2],
  ]
  return { ...p, rotation: columnOrder(mt), eye }
}

/** Headset eye from a head rotation (row-major) and the eye's column-major projection matrix. */
export function headsetUniforms(head: Mat3, projection: ArrayLike<number>, eye: Vec3): ProjectionUniforms {
  return {
    rotation: columnOrder(head),
    scaleX: projection[0],
    scaleY: projection[5],
    offsetX: -projection[8],
    offsetY: -projection[9],
    d: 0,
    shift: 0,
    eye,
    cull: -2,
  }
}

/** Rows (camera x; camera y; camera z) of the six cube faces in the order +X, -X, +Y, -Y, +Z, -Z. */
export const CUBE_FACE_ROTATIONS: readonly Mat3[] = [
  [0, 0, -1, 0, 1, 0, 1, 0, 0],
  [0, 0, 1, 0, 1, 0, -1, 0, 0],
  [1, 0, 0, 0, 0, -1, 0, 1, 0],
  [1, 0, 0, 0, 0, 1, 0, -1, 0],
  [1, 0, 0, 0, 1, 0, 0, 0, 1],
  [-1, 0, 0, 0, 1, 0, 0, 0, -1],
]

export function cubeFaceUniforms(face: number): ProjectionUniforms {
  return {
    rotation: columnOrder(CUBE_FACE_ROTATIONS[face]),
    scaleX: 1,
    scaleY: 1,
    d: 0,
    shift: 0,
    offsetX: 0,
    offsetY: 0,
    eye: [0, 0, 0],
    cull: -2,
  }
}

export const PROJECTION_UNIFORM_NAMES = ['uRotation', 'uProjection', 'uOffset', 'uEye', 'uCull', 'uDepth'] as const

/** Vertex piece: world point -> clip position, with the camera-space point left in vCamera. */
export const PROJECT_GLSL = `
uniform mat3 uRotation;
uniform vec4 uProjection;
uniform vec2 uOffset;
uniform vec3 uEye;
uniform vec2 uDepth;
varying vec3 vCamera;
vec4 project(vec3 p) {
  vec3 c = uRotation * (p - uEye);
  vCamera = c;
  float len = max(length(c), 1e-9);
  float w = c.z + uProjection.z * len;
  float z = uDepth.y == 0.0 ? -1e-5 * len : clamp((log(len) - uDepth.x) * uDepth.y * 2.0 - 1.0, -1.0, 1.0) * w;
  return vec4(c.x * uProjection.x + uOffset.x * w, -(c.y + uProjection.w * w) * uProjection.y + uOffset.y * w, z, w);
}
`

/** Fragment piece: drop fragments farther from the view axis than uCull allows. */
export const CULL_GLSL = `
uniform float uCull;
varying vec3 vCamera;
void cull() {
  // The camera vector reaches about a thousand: its squared length would overflow where
  // mediump floats are 16-bit and cull every fragment. Scaled to its largest component it
  // stays small, and the ratio is the same.
  vec3 c = vCamera / max(max(abs(vCamera.x), abs(vCamera.y)), max(abs(vCamera.z), 1e-4));
  if (c.z / max(length(c), 1e-4) < uCull) discard;
}
`
