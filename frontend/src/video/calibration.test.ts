import { describe, expect, it } from 'vitest'
import {
  apply,
  blendBand,
  blendWeights,
  buildLenses,
  calibrationUsable,
  fisheyeLensUniforms,
  lensRotation,
  mul,
  parseLensCalibration,
  projectIntoLens,
  rotY,
  transpose,
  type LensDraw,
} from './calibration'

const DEG = Math.PI / 180
const join = (...parts: (number | string)[]) => parts.join('_')
// One lens block of each layout.
const mei19 = (cx: number, t: [number, number, number] = [0, 0, 0]) => [
  1,
  100,
  100,
  cx,
  100,
  0,
  0,
  0,
  ...t,
  0,
  0,
  0,
  0,
  0,
  1280,
  640,
  0,
]
const equi16 = (radius: number, cx: number, cy: number) => [radius, cx, cy, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 1000, 0]

describe('the calibration text', () => {
  it.each([
    ['one lens of 19 fields (21 numbers)', join(1, ...mei19(100), 0), 1],
    ['one lens of 19 fields and a stray number (22)', join(1, ...mei19(100), 0, 0), null],
    ['two lenses of 6 fields (16 numbers)', join(2, 500, 480, 480, 0, 0, 0, 500, 1440, 480, 0, 0, 0, 1920, 960, 0), 2],
    ['one lens of 16 fields', join(1, ...equi16(300, 499.5, 499.5), 0), 1],
    [
      'two lenses of 27 fields',
      join(
        2,
        ...[0, 1].flatMap(() => [0.9, 100, 100, 50, 50, 0, 0, 0, 0, 0, 0, ...Array(13).fill(0), 1280, 640, 0]),
        0,
      ),
      2,
    ],
    ['a translation of 0.25 m', join(1, ...mei19(100, [0.25, 0, 0]), 0), null],
    ['a negative xi', join(1, -0.5, ...mei19(100).slice(1), 0), null],
    ['a zero radius', join(1, ...equi16(0, 499.5, 499.5), 0), null],
    ['three lenses', join(3, ...equi16(1, 1, 1), ...equi16(1, 1, 1), ...equi16(1, 1, 1), 0), null],
    ['an empty field', '2__1_2_3_4_5_6_7_8', null],
  ])('%s', (_, text, lenses) => expect(parseLensCalibration(text)?.lenses.length ?? null).toBe(lenses))

  it('mirrors the first of two lenses when the second byte of the last number is 5', () => {
    const last = 3 * 65536 + 5 * 256
    const two = parseLensCalibration(join(2, 500, 480, 480, 0, 0, 0, 500, 1440, 480, 0, 0, 0, 1920, 960, last))!
    expect(two).toMatchObject({ generation: 3, mirrored: true })
    expect(parseLensCalibration(join(1, ...equi16(300, 499.5, 499.5), last))!.mirrored).toBe(false)
    const draws = buildLenses(
      {
        offset: join(2, 500, 480, 480, 0, 0, 0, 500, 1440, 480, 0, 0, 0, 1920, 960, last),
        layout: 'sideBySide',
        lensStreams: [0, 0],
      },
      ['a'],
    )!
    expect(draws.map((d) => d.rect)).toEqual([
      [0.5, 0, -0.5, 1],
      [0.5, 0, 0.5, 1],
    ])
  })
})

describe('lens draws against the native lens models', () => {
  it('turns the camera frame into the world with the same constant matrix', () => {
    const base = [0, 0, -1, 1, 0, 0, 0, -1, 0]
    const two = mul(transpose(lensRotation(0, 0, 90, 0, 2)), rotY(Math.PI))
    const one = transpose(lensRotation(0, 0, 90, 0, 1))
    for (let i = 0; i < 9; i++) {
      expect(two[i]).toBeCloseTo(base[i], 14)
      expect(one[i]).toBeCloseTo(base[i], 14)
    }
  })

  it('places two lenses opposite each other and lets the distance move the picture', () => {
    const text = join(2, ...mei19(100, [0, 0, 0.02]), ...mei19(300, [0, 0, -0.02]), 0)
    const draws = buildLenses({ offset: text, layout: 'sideBySide', lensStreams: [0, 0] }, ['pic'])!
    expect(draws.map((d) => d.rect)).toEqual([
      [0, 0, 0.5, 1],
      [0.5, 0, 0.5, 1],
    ])
    const [a, b] = draws.map((d) => d.position!)
    for (let i = 0; i < 3; i++) expect(a[i] + b[i]).toBeCloseTo(0, 15)
    expect(Math.hypot(...a)).toBeCloseTo(0.02, 15)
    const uniforms = draws.map((d) => fisheyeLensUniforms(d))
    expect(uniforms[1].focal[2]).toBeCloseTo((300 - 640 + 0.5) / 640, 12)
    const ray = [0.3, 0.2, 1]
    const seeing = projectIntoLens(uniforms[0], ray, 0).d[2] > projectIntoLens(uniforms[1], ray, 0).d[2] ? 0 : 1
    expect(projectIntoLens(uniforms[seeing], ray, 0).point[0]).not.toBeCloseTo(
      projectIntoLens(uniforms[seeing], ray, 2).point[0],
      6,
    )
  })

  it('maps an equidistant lens: the axis to the centre, 100° off it to `radius` pixels out', () => {
    const [lens] = buildLenses({ offset: join(1, ...equi16(400, 499.5, 499.5), 0) }, ['pic'])!
    const u = fisheyeLensUniforms(lens)
    const axis = lens.rotation.slice(6, 9)
    const side = lens.rotation.slice(0, 3)
    const centre = projectIntoLens(
      u,
      axis.map((v) => v * 3),
      0,
    )
    expect(centre.point[0]).toBeCloseTo(0.5, 12)
    expect(centre.point[1]).toBeCloseTo(0.5, 12)
    const a = 100 * DEG
    const hit = projectIntoLens(
      u,
      axis.map((v, i) => v * Math.cos(a) + side[i] * Math.sin(a)),
      0,
    )
    expect(hit.point[0] * 1000 - 500).toBeCloseTo(400, 9)
    expect(hit.point[1]).toBeCloseTo(0.5, 12)
    expect(hit.d[2]).toBeGreaterThanOrEqual(u.limit - 1e-12)
  })

  it('rescales and crops a window of the lens tile, and ignores one of another shape', () => {
    const text = join(1, ...equi16(400, 499.5, 499.5), 0)
    const window = { srcWidth: 2000, srcHeight: 2000, dstWidth: 1800, dstHeight: 1800, offsetX: 10, offsetY: -20 }
    const t = fisheyeLensUniforms(buildLenses({ offset: text, window }, ['pic'])![0])
    expect(t.focal[2]).toBeCloseTo((2 * 500 - 0.5 - 100 - 10 + 0.5) / 1800, 12)
    expect(t.focal[3]).toBeCloseTo((2 * 500 - 0.5 - 100 + 20 + 0.5) / 1800, 12)
    expect(t.focal[0]).toBeCloseTo((2 * 400) / (100 * DEG) / 1800, 15)
    const other = { srcWidth: 2000, srcHeight: 1000, dstWidth: 1800, dstHeight: 900, offsetX: 0, offsetY: 0 }
    expect(fisheyeLensUniforms(buildLenses({ offset: text, window: other }, ['pic'])![0]).focal[2]).toBeCloseTo(0.5, 12)
  })

  it('never divides by less than 1e-6 in the unified model', () => {
    const [lens] = buildLenses(
      {
        offset: join(2, 0, ...mei19(100).slice(1), 0, ...mei19(300).slice(1), 0),
        layout: 'sideBySide',
        lensStreams: [0, 0],
      },
      ['pic'],
    )!
    const behind = lens.rotation.slice(6, 9).map((v) => -v)
    const far = projectIntoLens(fisheyeLensUniforms(lens), [behind[0] + 1e-3, behind[1], behind[2]], 0)
    expect(Number.isFinite(far.point[0]) && Number.isFinite(far.point[1])).toBe(true)
  })

  it('builds lens-model lists only for lens tracks, each lens valid', () => {
    const model = {
      model: 'kannalaBrandt',
      fx: 800,
      fy: 800,
      cx: 960,
      cy: 960,
      k: [0.1, 0, 0, 0],
      p: [0, 0],
      width: 1920,
      height: 1920,
      rotation: [1, 0, 0, 0, 1, 0, 0, 0, 1],
      maxAngle: 95,
    }
    expect(
      buildLenses({ lenses: [model, model], layout: 'tracks', lensStreams: [1, 0] }, ['a', 'b'])?.map((d) => d.source),
    ).toEqual(['b', 'a'])
    expect(buildLenses({ lenses: [model], layout: 'sideBySide' }, ['a'])).toBeNull()
    expect(calibrationUsable({ lenses: [model, { ...model, maxAngle: 180 }], layout: 'tracks' })).toBe(false)
    expect(calibrationUsable({ lenses: [model, { ...model, p: [0] }], layout: 'tracks' })).toBe(false)
    expect(buildLenses({ lenses: [model, model], layout: 'tracks', lensStreams: [0, 2] }, ['a', 'b'])).toBeNull()
  })
})

describe('blending the two lenses', () => {
  const draws = buildLenses(
    {
      offset: join(2, 500, 480, 480, 0, 0, 0, 500, 1440, 480, 0, 0, 0, 1920, 960, 0),
      layout: 'sideBySide',
      lensStreams: [0, 0],
    },
    ['pic'],
  )!
  const uniforms = draws.map((d) => fisheyeLensUniforms(d))
  const band = blendBand(draws)
  // A direction `deg` degrees from lens 0's axis, towards its picture's x.
  const towards = (deg: number) => apply(transpose(draws[0].rotation), [Math.sin(deg * DEG), 0, Math.cos(deg * DEG)])

  it('blends across 89°..91° from each axis', () => {
    expect(band).toEqual({ inner: 89, outer: 91 })
    expect(blendBand(draws.map((d) => ({ ...d, maxAngle: 90.5 }) as LensDraw))).toEqual({ inner: 88.5, outer: 90.5 })
  })

  it.each([
    [45, [1, 0]],
    [90, [0.5, 0.5]],
    [135, [0, 1]],
  ])('%s° from the first axis weighs the lenses %j', (deg, weights) => {
    const w = blendWeights(
      uniforms.map((u) => projectIntoLens(u, towards(deg), 0.5)),
      band,
    )
    expect(w[0]).toBeCloseTo(weights[0], 6)
    expect(w[1]).toBeCloseTo(weights[1], 6)
  })

  it('one lens shows black outside its angle, and a point just outside its picture weighs nothing', () => {
    const [single] = buildLenses({ offset: join(1, ...equi16(400, 499.5, 499.5), 0) }, ['pic'])!
    const along = (deg: number) => apply(transpose(single.rotation), [Math.sin(deg * DEG), 0, Math.cos(deg * DEG)])
    const u = fisheyeLensUniforms(single)
    expect(blendWeights([projectIntoLens(u, along(99), 0)], blendBand([single]))).toEqual([1])
    expect(blendWeights([projectIntoLens(u, along(101), 0)], blendBand([single]))).toEqual([0])
    // 99° at 400 px a radian lands 691 px out: past the edge of a 200 px picture.
    const cropped = fisheyeLensUniforms({
      ...single,
      projection: { type: 'equidistant', f: 400, cx: 99.5, cy: 99.5, width: 200, height: 200 },
    })
    expect(blendWeights([projectIntoLens(cropped, along(99), 0)], blendBand([single]))).toEqual([0])
  })
})
