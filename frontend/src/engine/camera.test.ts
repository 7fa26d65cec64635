import { describe, expect, it } from 'vitest'
import {
  architecturalCorrection,
  buildCamera,
  directionOf,
  distortionForFov,
  fovFromVfov,
  fovPair,
  normaliseYaw,
  projectionUniforms,
  projectToScreen,
  screenToDirection,
  yawPitchOf,
  type Camera,
  type CameraInput,
  type ProjectionUniforms,
} from './camera'

const base: CameraInput = {
  width: 1600,
  height: 900,
  yaw: 0,
  pitch: 0,
  roll: 0,
  fov: 90,
  fovType: 'VFOV',
  mfovRatio: 4 / 3,
  distortion: 0,
  distortionFovLink: 0.5,
  stereographic: true,
  architectural: 0,
}

describe('field of view pairs', () => {
  it.each([
    // fov, type, width, height, hfov, vfov
    [90, 'VFOV', 1600, 900, 121.2843, 90],
    [90, 'HFOV', 1600, 900, 90, 58.7155],
    [
      90,
      'DFOV',
      1600,
      900,
      (2 * Math.atan(1600 / Math.hypot(1600, 900)) * 180) / Math.PI,
      (2 * Math.atan(900 / Math.hypot(1600, 900)) * 180) / Math.PI,
    ],
    [90, 'MFOV', 1600, 900, 90, 58.7155],
    [90, 'MFOV', 600, 900, 53.1301, 73.7398],
    [90, 'nonsense', 1600, 900, 121.2843, 90],
    [0, 'VFOV', 100, 100, 1e-4, 1e-4],
    [200, 'VFOV', 100, 100, 179.999, 179.999],
  ])('%s %s on %sx%s', (fov, type, w, h, hfov, vfov) => {
    const pair = fovPair(fov as number, type as string, w as number, h as number)
    expect(pair.hfov).toBeCloseTo(hfov as number, 3)
    expect(pair.vfov).toBeCloseTo(vfov as number, 3)
  })

  it.each(['VFOV', 'HFOV', 'DFOV', 'MFOV'])(
    'fovFromVfov inverts fovPair for %s on landscape and portrait stages',
    (type) => {
      for (const [w, h] of [
        [1600, 900],
        [600, 900],
        [1000, 1000],
        [1, 1],
      ]) {
        for (const fov of [5, 45, 90, 140, 175]) {
          const { vfov } = fovPair(fov, type, w, h)
          expect(fovFromVfov(vfov, type, w, h)).toBeCloseTo(fov, 6)
        }
      }
    },
  )
})

describe('distortion', () => {
  it.each([
    [0, 1, 65, 0],
    [1, 0, 65, 1],
    [1, 1, 65, 0.38268],
    [1, 1, 130, 1],
    [1, 1, 170, 1],
    [2, 0.5, 65, 2 * Math.sin((0.5 * Math.PI) / 2)],
  ])('distortion %s link %s at vfov %s', (d, link, vfov, expected) => {
    expect(distortionForFov(d, link, vfov)).toBeCloseTo(expected, 4)
  })

  it('the non-stereographic model makes a stronger distortion with its own scale', () => {
    const camera = buildCamera({ ...base, distortion: 1, distortionFovLink: 0, stereographic: false, fov: 120 })
    const n = 1 + 1 / 10
    expect(camera.d).toBeCloseTo(3 * n * n, 9)
    const i = (120 * Math.PI) / 360
    expect(camera.scale).toBeCloseTo(450 / Math.tan(Math.asin(Math.sin(i) / (1 + 0.72 * camera.d))), 6)
  })
})

describe('architectural correction', () => {
  it.each([
    [0, 0, 0],
    [-30, -8.3, 0.48185],
    [45, 18.7, -0.5899],
    [90, 90, 0],
    [120, 90, 0],
    [2.5, 0.1, -0.05375],
  ])('pitch %s', (pitch, tilt, shift) => {
    const r = architecturalCorrection(pitch)
    expect(r.tilt).toBeCloseTo(tilt, 6)
    expect(r.shiftValue).toBeCloseTo(shift, 6)
  })

  it('turns the camera by the table tilt and shifts the plane', () => {
    const camera = buildCamera({ ...base, pitch: 45, architectural: 1 })
    expect(camera.pitch).toBe(45)
    expect(camera.shift).toBeCloseTo(-0.5899, 6)
    // The forward row is the corrected view axis: 18.7 degrees down.
    expect(yawPitchOf(camera.m[6], camera.m[7], camera.m[8]).pitch).toBeCloseTo(18.7, 6)
  })
})

describe('angles', () => {
  it.each([
    [180, 180],
    [-180, 180],
    [540, 180],
    [-190, 170],
    [0, 0],
    [359, -1],
    [-0.5, -0.5],
    [720.25, 0.25],
  ])('normaliseYaw(%s) = %s', (a, r) => expect(normaliseYaw(a)).toBeCloseTo(r, 9))

  it('directionOf and yawPitchOf are inverse, with pitch positive down', () => {
    expect(directionOf(0, 90)[1]).toBeCloseTo(1, 12)
    expect(directionOf(90, 0)[0]).toBeCloseTo(1, 12)
    for (const [yaw, pitch] of [
      [0, 0],
      [37, -20],
      [-150, 80],
      [179, -89],
    ]) {
      const back = yawPitchOf(...directionOf(yaw, pitch))
      expect(back.yaw).toBeCloseTo(yaw, 9)
      expect(back.pitch).toBeCloseTo(pitch, 9)
    }
  })
})

const angleBetween = (a: number[], b: number[]) =>
  Math.acos(Math.min(1, Math.max(-1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]))) * (180 / Math.PI)

describe('projection round trips between sphere directions and pixels', () => {
  const cameras: [string, Partial<CameraInput>][] = [
    ['perspective', {}],
    ['perspective HFOV with roll', { fovType: 'HFOV', roll: 25, yaw: 130, pitch: -35 }],
    ['DFOV looking down', { fovType: 'DFOV', pitch: 60, fov: 110 }],
    ['MFOV portrait', { fovType: 'MFOV', width: 600, height: 900, yaw: -70 }],
    ['stereographic d=1', { distortion: 1, distortionFovLink: 0, fov: 150 }],
    ['mirror ball d=3', { distortion: 3, distortionFovLink: 0, fov: 160, yaw: 45 }],
    ['linked distortion', { distortion: 1, distortionFovLink: 1, fov: 100, pitch: 20 }],
    ['non-stereographic model', { distortion: 0.8, stereographic: false, fov: 140, yaw: -10 }],
    ['architectural', { architectural: 1, pitch: -30, yaw: 15 }],
    ['half architectural', { architectural: 0.5, pitch: 50 }],
  ]
  it.each(cameras)('%s', (_name, input) => {
    const camera = buildCamera({ ...base, ...input })
    const samples = [
      [0.5, 0.5],
      [0, 0],
      [1, 1],
      [0.25, 0.8],
      [0.9, 0.1],
      [0.5, 0],
      [0, 0.5],
    ]
    for (const [fx, fy] of samples) {
      const sx = fx * camera.width
      const sy = fy * camera.height
      const dir = screenToDirection(camera, sx, sy)
      if (!dir) continue
      expect(Math.hypot(...dir)).toBeCloseTo(1, 9)
      const p = projectToScreen(camera, dir[0] * 1000, dir[1] * 1000, dir[2] * 1000)
      expect(p.visible).toBe(true)
      expect(p.x).toBeCloseTo(sx, 6)
      expect(p.y).toBeCloseTo(sy, 6)
    }
  })

  it.each(cameras)('%s: visible directions come back from their pixels', (_name, input) => {
    const camera = buildCamera({ ...base, ...input })
    for (let yaw = -180; yaw < 180; yaw += 23) {
      for (let pitch = -85; pitch <= 85; pitch += 17) {
        const dir = directionOf(yaw, pitch)
        const p = projectToScreen(camera, dir[0] * 1000, dir[1] * 1000, dir[2] * 1000)
        if (!p.visible || Math.abs(p.x - 800) > 4000 || Math.abs(p.y - 450) > 4000) continue
        const back = screenToDirection(camera, p.x, p.y)
        if (!back) continue
        expect(angleBetween(back, dir)).toBeLessThan(1e-5)
      }
    }
  })

  it('puts the view direction at the stage centre and sphere points at the expected radius', () => {
    const camera = buildCamera({ ...base, yaw: 40, pitch: 10 })
    const axis = directionOf(40, 10)
    const c = projectToScreen(camera, axis[0], axis[1], axis[2])
    expect(c.x).toBeCloseTo(800, 9)
    expect(c.y).toBeCloseTo(450, 9)
    expect(c.depth).toBeCloseTo(1000, 9)
    // 45 degrees right of the axis in a perspective view lies one plane unit away.
    const flat = buildCamera(base)
    const p = projectToScreen(flat, ...directionOf(45, 0))
    expect(p.x - 800).toBeCloseTo(flat.scale, 6)
  })

  it.each([
    [1, 180, false],
    [3, 100, true],
    [3, 120, false],
    [0, 95, false],
    [0, 80, true],
  ])('with d=%s a point %s degrees off the axis is visible: %s', (d, angle, visible) => {
    const camera = buildCamera({ ...base, distortion: d, distortionFovLink: 0, fov: 170 })
    const dir = directionOf(angle, 0)
    expect(projectToScreen(camera, ...dir).visible).toBe(visible)
  })

  it('a centre pixel unprojects to the view direction even when d > 1; pixels outside the disc give null', () => {
    const camera = buildCamera({ ...base, distortion: 3, distortionFovLink: 0, fov: 170, yaw: 30, pitch: -20 })
    const dir = screenToDirection(camera, 800, 450)!
    expect(angleBetween(dir, directionOf(30, -20))).toBeLessThan(1e-9)
    expect(screenToDirection(camera, 800 + camera.scale * 10, 450)).toBeNull()
  })
})

/** The vertex program's projection, on the processor, to stage pixels of a viewport. */
function clipToStage(p: ProjectionUniforms, point: number[], width: number, height: number) {
  const r = p.rotation
  const q = [point[0] - p.eye[0], point[1] - p.eye[1], point[2] - p.eye[2]]
  // column-major mat3 times vector
  const c = [
    r[0] * q[0] + r[3] * q[1] + r[6] * q[2],
    r[1] * q[0] + r[4] * q[1] + r[7] * q[2],
    r[2] * q[0] + r[5] * q[1] + r[8] * q[2],
  ]
  const len = Math.hypot(c[0], c[1], c[2])
  const w = c[2] + p.d * len
  const x = (c[0] * p.scaleX + p.offsetX * w) / w
  const y = (-(c[1] + p.shift * w) * p.scaleY + p.offsetY * w) / w
  return { x: ((x + 1) / 2) * width, y: ((1 - y) / 2) * height }
}

describe('projection uniforms', () => {
  const camera: Camera = buildCamera({
    ...base,
    yaw: 20,
    pitch: 35,
    roll: 10,
    distortion: 0.6,
    distortionFovLink: 0,
    architectural: 0.7,
  })
  const points = [directionOf(20, 35), directionOf(50, 10), directionOf(-10, 60)].map((d) => d.map((v) => v * 1000))

  it('the program projection lands where the processor projection does', () => {
    const u = projectionUniforms(camera)
    for (const point of points) {
      const gpu = clipToStage(u, point, camera.width, camera.height)
      const cpu = projectToScreen(camera, point[0], point[1], point[2])
      expect(gpu.x).toBeCloseTo(cpu.x, 3)
      expect(gpu.y).toBeCloseTo(cpu.y, 3)
    }
  })

  it('an off-centre tile shows exactly its part of the full frame', () => {
    const tile = { x: 1000, y: 300, width: 400, height: 500, fullWidth: 1600, fullHeight: 900 }
    const u = projectionUniforms(camera, [0, 0, 0], tile)
    for (const point of points) {
      const inTile = clipToStage(u, point, tile.width, tile.height)
      const cpu = projectToScreen(camera, point[0], point[1], point[2])
      expect(inTile.x + tile.x).toBeCloseTo(cpu.x, 3)
      expect(inTile.y + tile.y).toBeCloseTo(cpu.y, 3)
    }
  })

  it.each([
    [0, 90, Math.cos(Math.atan(Math.hypot(800, 450) / 450) + (8 * Math.PI) / 180)],
    [
      0,
      175,
      Math.cos(Math.atan(Math.hypot(800, 450) / (450 / Math.tan((87.5 * Math.PI) / 180))) + (8 * Math.PI) / 180),
    ],
    [1, 170, -0.998],
    [2, 120, -0.5 + 0.002],
  ])('cull for d=%s at fov %s', (d, fov, cull) => {
    const u = projectionUniforms(buildCamera({ ...base, distortion: d, distortionFovLink: 0, fov }))
    expect(u.cull).toBeCloseTo(cull, 6)
  })
})
