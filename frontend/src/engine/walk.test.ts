import { describe, expect, it } from 'vitest'
import { parseTransition } from './transitions'
import {
  decodeDepthMap,
  environmentGrid,
  environmentMesh,
  groundField,
  parseDepthMap,
  parseWalk,
  sampleDepth,
  speedCurve,
  walkBlend,
  walkCubeSize,
  walkFade,
  walkStart,
  type Walk,
} from './walk'

const walkOf = (record: Record<string, unknown>): Walk => {
  const walk = parseWalk(record)
  if (!walk) throw new Error('not a walk')
  return walk
}

// The tour preview's walk: a short push forward, the next scene fading in from a fifth of the way.
const TOUR_WALK = walkOf({
  kind: 'ground',
  yaw: 0,
  distance: 150,
  duration: 0.5,
  easing: 'easeInOutSine',
  crossfade: { start: 0.2, end: 1, easing: 'linear' },
  landing: 'still',
})

describe('walk records', () => {
  it('fills defaults, clamps the blur and refuses records it cannot walk', () => {
    const walk = walkOf({ kind: 'sphere', yaw: 30, distance: 100, duration: 1, motionBlur: 2 })
    expect(walk).toMatchObject({
      pitch: 0,
      headingOffset: 0,
      easing: 'easeOutQuad',
      motionBlur: 0.9,
      crossfade: null,
      landing: 'moving',
    })
    expect(walkOf({ kind: 'ground', distance: 1, duration: 1, motionBlur: 'fast' }).motionBlur).toBe(0)
    expect(walkOf({ kind: 'ground', distance: 1, duration: 1 })).toMatchObject({
      cameraHeight: 150,
      far: 10000,
      width: 512,
      height: 256,
    })
    for (const bad of [
      null,
      'ground',
      { kind: 'fly', distance: 1, duration: 1 },
      { kind: 'ground', duration: 1 },
      { kind: 'sphere', distance: 1 },
    ])
      expect(parseWalk(bad)).toBeNull()
    expect(walkOf({ kind: 'depth', duration: 1 }).distance).toBe(0)
  })

  it.each([
    [{ kind: 'ground', yaw: 0, distance: 150, duration: 1 }, [0, 0, -150]],
    [{ kind: 'sphere', yaw: 90, distance: 100, duration: 1 }, [-100, 0, 0]],
    [{ kind: 'sphere', yaw: 60, headingOffset: 30, distance: 100, duration: 1 }, [-100, 0, 0]],
    [{ kind: 'depth', origin: { x: 10, y: -5, z: 40 }, duration: 1 }, [-10, 5, -40]],
  ])('%j starts the camera at %j', (record, start) => {
    const got = walkStart(walkOf(record))
    got.forEach((v, i) => expect(v).toBeCloseTo(start[i], 9))
  })
})

describe('walk timing', () => {
  it.each([
    // elapsed seconds -> how far the next scene has faded in
    [0, 0],
    [0.1, 0],
    [0.2, 0.25],
    [0.35, 0.625],
    [0.5, 1],
    [0.7, 1],
  ])('the tour walk at %f s has faded %f in', (elapsed, fade) => {
    const blend = walkBlend(TOUR_WALK, parseTransition('BLEND(0.5, easeOutQuad)'))
    expect(walkFade(TOUR_WALK, blend, elapsed)).toBeCloseTo(fade, 9)
  })

  it("without a crossfade the scene's blend decides, a fade over the walk when it has none", () => {
    const walk = walkOf({ kind: 'sphere', distance: 0, duration: 2 })
    const linear = walkBlend(walk, parseTransition('BLEND(1, linear)'))
    expect([0, 0.5, 1, 1.5].map((t) => walkFade(walk, linear, t))).toEqual([0, 0.5, 1, 1])
    const none = walkBlend(walk, parseTransition('NOBLEND'))
    expect(none.duration).toBe(2)
    // easeInCubic over the walk's two seconds
    expect(walkFade(walk, none, 1)).toBeCloseTo(0.125, 9)
  })

  it('the speed curve peaks at 1 where the easing is fastest and is 0 for a constant', () => {
    const inOut = speedCurve('easeInOutSine')
    expect(inOut(0.5)).toBeCloseTo(1, 3)
    expect(inOut(0)).toBeLessThan(0.1)
    expect(inOut(1)).toBeLessThan(0.1)
    expect(inOut(-3)).toBe(inOut(0))
    const linear = speedCurve('linear')
    for (const p of [0, 0.3, 1]) expect(linear(p)).toBeCloseTo(1, 9)
    expect(speedCurve(() => 0.5)(0.5)).toBe(0)
    const out = speedCurve('easeOutQuad')
    expect(out(0)).toBeGreaterThan(out(0.5))
  })

  it('uses a large cube only on wide stages', () => {
    expect([walkCubeSize(1400, 4096), walkCubeSize(1401, 4096), walkCubeSize(3000, 1024)]).toEqual([1024, 2048, 1024])
  })
})

describe('walk shapes', () => {
  it.each([
    [null, 90, 45],
    [{ width: 1000, height: 500 }, 250, 125],
    [{ width: 510, height: 250 }, 128, 63],
    [{ width: 100, height: 50 }, 64, 32],
    [{ width: 4096, height: 2048 }, 256, 128],
  ])('a field of %j gives a %d x %d mesh', (size, columns, rows) => {
    const field = size ? { ...size, cm: new Float32Array(size.width * size.height) } : null
    expect(environmentGrid(field)).toEqual({ columns, rows })
  })

  it('the ground field lies the eye height below the camera and far away above the horizon', () => {
    const field = groundField({ cameraHeight: 150, far: 10000, width: 4, height: 180 })
    const depthAt = (pitch: number) => sampleDepth(field, 0, pitch)
    expect(depthAt(89.5)).toBeCloseTo(150, 1)
    expect(depthAt(30.5)).toBeCloseTo(150 / Math.sin((30.5 * Math.PI) / 180), 1)
    expect(depthAt(-45)).toBe(10000)
    // just below the horizon the floor is farther than `far`
    expect(depthAt(0.5)).toBe(10000)
    const tiny = groundField({ cameraHeight: 0, far: 0, width: 1, height: 2 })
    expect(tiny.cm[0]).toBe(10)
    expect(tiny.cm[1]).toBeCloseTo(Math.SQRT2, 5)
  })

  it('the plain sphere is 500 units out; a field pushes each vertex to its depth', () => {
    const plain = environmentMesh(null)
    expect(Math.hypot(plain.vertices[0], plain.vertices[1], plain.vertices[2])).toBeCloseTo(500, 3)
    const ground = environmentMesh(groundField({ cameraHeight: 150, far: 10000, width: 512, height: 256 }))
    // the last row is straight down: the floor 150 units below
    const last = ground.vertices.length - 5
    expect(ground.vertices[last + 1]).toBeGreaterThan(148)
    expect(ground.vertices[last + 1]).toBeLessThan(152)
  })
})

describe('depth maps', () => {
  const pixels = (values: number[][]) => Uint8ClampedArray.from(values.flat())

  it.each([
    // record, one RGBA pixel, depth
    [{ url: 'd.png' }, [0, 0, 0, 255], 1000],
    [{ url: 'd.png' }, [128, 0, 0, 255], 1000 * (1 - (128 * 65536) / 16777215)],
    [{ url: 'd.png' }, [255, 255, 255, 255], 10],
    [{ url: 'd.png', encoding: 'gray' }, [51, 99, 99, 255], 800],
    [{ url: 'd.png', encoding: 'gray', scale: 2, offset: 0.5, curve: 2 }, [51, 0, 0, 255], 3000 * (1 - 0.04)],
    [{ url: 'd.png', encoding: 'gray', mapmode: 2 }, [51, 0, 0, 255], 500],
    [{ url: 'd.png', encoding: 'gray', mapmode: 2 }, [0, 0, 0, 255], 200000],
  ])('%j reads %j as %f units', (record, rgba, depth) => {
    const map = parseDepthMap(record)!
    expect(decodeDepthMap(pixels([rgba]), 1, 1, map).cm[0]).toBeCloseTo(depth, 2)
  })

  it('needs a URL', () => {
    expect(parseDepthMap({ encoding: 'rgb24' })).toBeNull()
    expect(parseDepthMap({ url: '' })).toBeNull()
  })

  it('samples bilinearly, wrapping columns and clamping rows', () => {
    const field = { width: 4, height: 2, cm: Float32Array.from([100, 200, 300, 400, 500, 600, 700, 800]) }
    // centre of the first pixel
    expect(sampleDepth(field, -135, -45)).toBeCloseTo(100, 6)
    // between the last column and the first, across the seam
    expect(sampleDepth(field, 180, -45)).toBeCloseTo(250, 6)
    expect(sampleDepth(field, -180, -45)).toBeCloseTo(250, 6)
    // above the first row's centre the row is clamped; halfway down both rows mix
    expect(sampleDepth(field, -135, -90)).toBeCloseTo(100, 6)
    expect(sampleDepth(field, -135, 0)).toBeCloseTo(300, 6)
  })
})
