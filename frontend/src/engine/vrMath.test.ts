import { describe, expect, it } from 'vitest'
import { directionOf } from './camera'
import {
  anglesOf,
  deviceQuaternion,
  engineRotation,
  eyeTargetSize,
  GazeDwell,
  lensScale,
  PHONE_VIEWER_LENS,
  turnRows,
  type Quaternion,
} from './vrMath'

const about = (axis: [number, number, number], degrees: number): Quaternion => {
  const h = (degrees * Math.PI) / 360
  return { x: axis[0] * Math.sin(h), y: axis[1] * Math.sin(h), z: axis[2] * Math.sin(h), w: Math.cos(h) }
}

const close = (
  got: { yaw: number; pitch: number; roll: number },
  want: { yaw: number; pitch: number; roll: number },
) => {
  expect(got.yaw).toBeCloseTo(want.yaw, 6)
  expect(got.pitch).toBeCloseTo(want.pitch, 6)
  expect(got.roll).toBeCloseTo(want.roll, 6)
}

describe('head poses in the engine frame', () => {
  it.each([
    // headset pose (y up, -z forward) -> engine yaw right, pitch down, roll
    ['straight ahead', about([0, 1, 0], 0), { yaw: 0, pitch: 0, roll: 0 }],
    ['turned 30 degrees right', about([0, 1, 0], -30), { yaw: 30, pitch: 0, roll: 0 }],
    ['looking 20 degrees down', about([1, 0, 0], -20), { yaw: 0, pitch: 20, roll: 0 }],
    ['head tilted 15 degrees to the right', about([0, 0, 1], -15), { yaw: 0, pitch: 0, roll: 15 }],
  ])('%s', (_, pose, angles) => {
    close(anglesOf(engineRotation(pose)), angles)
  })

  it('a headset turned 30 degrees right at its first pose still shows the view on screen, and turns from there', () => {
    const screenYaw = -70
    const first = anglesOf(engineRotation(about([0, 1, 0], -30)))
    const offset = screenYaw - first.yaw
    close(anglesOf(turnRows(engineRotation(about([0, 1, 0], -30)), offset)), { yaw: -70, pitch: 0, roll: 0 })
    close(anglesOf(turnRows(engineRotation(about([0, 1, 0], -50)), offset)), { yaw: -50, pitch: 0, roll: 0 })
  })

  it.each([
    // alpha, beta, gamma, screen angle -> where the back camera looks
    [0, 90, 0, 0, { yaw: 0, pitch: 0 }],
    [0, 0, 0, 0, { yaw: 0, pitch: 90 }],
    [0, 135, 0, 0, { yaw: 0, pitch: -45 }],
    [30, 90, 0, 0, { yaw: -30, pitch: 0 }],
  ])('a phone at alpha %d, beta %d, gamma %d (screen %d) looks at %j', (alpha, beta, gamma, screen, want) => {
    const m = engineRotation(deviceQuaternion(alpha, beta, gamma, screen))
    const got = anglesOf(m)
    const d = directionOf(want.yaw, want.pitch)
    expect(m[6] * d[0] + m[7] * d[1] + m[8] * d[2]).toBeCloseTo(1, 6)
    expect(got.pitch).toBeCloseTo(want.pitch, 6)
  })

  it('a phone held sideways in landscape keeps the horizon level', () => {
    // upright phone turned onto its side, screen turned to match
    const got = anglesOf(engineRotation(deviceQuaternion(0, 0, -90, 90)))
    expect(got.pitch).toBeCloseTo(0, 6)
    expect(got.roll).toBeCloseTo(0, 6)
  })
})

describe('stereo viewing', () => {
  it('solves the lens equation', () => {
    expect(lensScale(90, 0, 0)).toBeCloseTo(1, 12)
    const { fov, k1, k2 } = PHONE_VIEWER_LENS
    const s = lensScale(fov, k1, k2)
    expect(s * (1 + k1 * s * s + k2 * s ** 4)).toBeCloseTo(Math.tan((fov * Math.PI) / 360), 9)
    expect(s).toBeLessThan(Math.tan((fov * Math.PI) / 360))
  })

  it.each([
    [1920, 1080, 8192, 1350],
    [200, 40, 8192, 125],
    [40, 20, 8192, 64],
    [4000, 2000, 2048, 2048],
  ])('a %d x %d buffer with a texture limit of %d gives eyes of %d pixels', (w, h, max, side) => {
    expect(eyeTargetSize(w, h, max)).toBe(side)
  })
})

describe('gaze dwell', () => {
  it('a gaze resting on a clickable hotspot clicks it once after 2.1 s, again only after leaving', () => {
    const dwell = new GazeDwell<string>(2)
    const clicks: [number, string][] = []
    const look = (target: string | null, t: number) => {
      const hit = dwell.update(target, true, t)
      if (hit) clicks.push([t, hit])
    }
    // frames every 1/8 s: the click comes on the first frame at or after 2.1 s of dwelling
    for (let k = 0; k <= 40; k++) look('arrow', k / 8)
    expect(clicks).toEqual([[2.125, 'arrow']])
    expect(dwell.progress).toBe(1)
    look(null, 5.125)
    expect(dwell.progress).toBe(0)
    for (let k = 42; k <= 60; k++) look('arrow', k / 8)
    expect(clicks).toEqual([
      [2.125, 'arrow'],
      [7.375, 'arrow'],
    ])
  })

  it('a gaze on a hotspot without click listeners never fills the ring', () => {
    const dwell = new GazeDwell<string>(2)
    for (let t = 0; t < 5; t += 0.5) expect(dwell.update('label', false, t)).toBeNull()
    expect(dwell.progress).toBe(0)
  })
})
