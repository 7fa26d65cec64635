// Vector helpers and the cameras of a presentation in space: an eye's camera from its exact
// rotation, and where a pointer's ray meets the panorama's sphere.
import { buildCamera, SPHERE_RADIUS, type Camera, type Mat3, type Vec3 } from './camera'
import { anglesOf } from './vrMath'

const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
export const add = (a: Vec3, b: Vec3): Vec3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]]
export const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
export const scale = (a: Vec3, k: number): Vec3 => [a[0] * k, a[1] * k, a[2] * k]
export const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
]
export const unit = (a: Vec3): Vec3 => {
  const l = Math.hypot(a[0], a[1], a[2])
  return l > 1e-12 ? scale(a, 1 / l) : [0, 0, 1]
}

/** Where a ray from inside meets the sphere of radius `radius` around the origin. */
export function sphereHit(origin: Vec3, direction: Vec3, radius = SPHERE_RADIUS): Vec3 {
  const b = dot(origin, direction)
  const c = dot(origin, origin) - radius * radius
  const t = -b + Math.sqrt(Math.max(0, b * b - c))
  return add(origin, scale(direction, t))
}

export function yawPitchOfPoint(p: Vec3): { yaw: number; pitch: number } {
  return {
    yaw: (Math.atan2(p[0], p[2]) * 180) / Math.PI,
    pitch: (Math.atan2(p[1], Math.hypot(p[0], p[2])) * 180) / Math.PI,
  }
}

/** An eye's camera: the exact rotation at a vertical field of view, without distortion. */
export function eyeCamera(rotation: Mat3, vfov: number, size: number): Camera {
  const angles = anglesOf(rotation)
  const camera = buildCamera({
    width: size,
    height: size,
    yaw: angles.yaw,
    pitch: angles.pitch,
    roll: angles.roll,
    fov: Math.min(170, Math.max(1, vfov)),
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0,
    stereographic: false,
    architectural: 0,
  })
  return { ...camera, m: rotation }
}
