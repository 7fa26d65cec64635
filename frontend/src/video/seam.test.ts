import { describe, expect, it } from 'vitest'
import {
  apply,
  buildLenses,
  fisheyeLensUniforms,
  projectIntoLens,
  transpose,
  type LensDraw,
  type Vec3,
} from './calibration'
import {
  SEAM_ACROSS_DEGREES,
  SEAM_INVERSE_DISTANCES,
  SEAM_PARTS,
  SEAM_PICTURE_HEIGHT,
  SEAM_PICTURE_WIDTH,
  SEAM_TRIAL_ROWS,
  seamAxes,
  seamPath,
  seamReading,
  seamTexels,
  SeamTracker,
  type SeamReading,
} from './seam'

// Two back-to-back unified-model lenses, each 2 cm out along its own axis (4 cm apart).
const lensBlock = (cx: number, tz: number) => [1, 215, 215, cx, 255.5, 0, 0, 0, 0, 0, tz, 0, 0, 0, 0, 0, 1024, 512, 0]
const LENSES = buildLenses(
  { offset: [2, ...lensBlock(255.5, 0.02), ...lensBlock(767.5, -0.02), 0].join('_'), layout: 'tracks' },
  [0, 1],
)!

/** Brightness (0..255) of a textured sphere around the camera, seen in unit direction x. */
const texture = (x: Vec3) => (Math.sin(40 * x[0]) * Math.sin(40 * x[1]) * Math.sin(40 * x[2]) > 0 ? 210 : 40)

/** Where the ray from p along w meets the sphere of radius r around the camera. */
function onSphere(p: Vec3, w: Vec3, r: number): Vec3 {
  if (!Number.isFinite(r)) return w
  const b = p[0] * w[0] + p[1] * w[1] + p[2] * w[2]
  const c = p[0] ** 2 + p[1] ** 2 + p[2] ** 2 - r * r
  const s = -b + Math.sqrt(b * b - c)
  const x: Vec3 = [p[0] + s * w[0], p[1] + s * w[1], p[2] + s * w[2]]
  const n = Math.hypot(...x)
  return [x[0] / n, x[1] / n, x[2] / n]
}

/** The measuring picture the gauge draws, made on the processor for a scene `distance` metres away. */
function measuringPicture(lenses: LensDraw[], distance: number): Uint8Array {
  const axes = seamAxes(lenses)
  const uniforms = lenses.map((l) => fisheyeLensUniforms(l))
  const pixels = new Uint8Array(SEAM_PICTURE_WIDTH * SEAM_PICTURE_HEIGHT * 4)
  for (let y = 0; y < SEAM_PICTURE_HEIGHT; y++) {
    const trial = Math.floor(y / SEAM_TRIAL_ROWS)
    const v = (y - trial * SEAM_TRIAL_ROWS + 0.5) / SEAM_TRIAL_ROWS
    const across = ((2 * v - 1) * SEAM_ACROSS_DEGREES * Math.PI) / 180
    for (let x = 0; x < SEAM_PICTURE_WIDTH; x++) {
      const around = (2 * ((x + 0.5) / SEAM_PICTURE_WIDTH) - 1) * Math.PI
      const dir = apply(transpose(axes), [
        Math.cos(across) * Math.cos(around),
        Math.cos(across) * Math.sin(around),
        Math.sin(across),
      ])
      const hits = uniforms.map((u) => projectIntoLens(u, dir, SEAM_INVERSE_DISTANCES[trial]))
      // What each lens really sees along its ray, from where it sits.
      const seen = hits.map((h, i) =>
        texture(onSphere(lenses[i].position!, apply(transpose(lenses[i].rotation), h.d), distance)),
      )
      pixels.set([seen[0], seen[1], hits.every((h) => h.sees) ? 255 : 0, 255], (y * SEAM_PICTURE_WIDTH + x) * 4)
    }
  }
  return pixels
}

const reading = (pick: (sector: number) => number | null): SeamReading => {
  const costs: number[][] = []
  const tells: boolean[] = []
  for (let i = 0; i < SEAM_PARTS; i++) {
    const best = pick(i)
    tells.push(best !== null)
    costs.push(SEAM_INVERSE_DISTANCES.map((_, t) => (best === null ? 0 : t === best ? 0 : 0.8)))
  }
  return { costs, tells }
}
const TRIAL = (inverse: number) => SEAM_INVERSE_DISTANCES.indexOf(inverse as never)

describe('measuring the seam', () => {
  it.each([
    ['far away', Infinity, 0],
    ['10 m', 10, 0.1],
    ['1 m', 1, 1],
    ['half a metre', 0.5, 2],
  ])('a scene %s round the camera is chosen at its distance in every sector', (_, distance, inverse) => {
    const tracker = new SeamTracker()
    const measured = seamReading(measuringPicture(LENSES, distance))
    expect(measured.tells.every(Boolean)).toBe(true)
    tracker.read(measured, 0, true)
    expect(tracker.depthAt(0, 0)).toEqual({ inverse: new Array(SEAM_PARTS).fill(inverse), base: inverse })
  })

  it('lets a plain sector tell nothing', () => {
    const plain = new Uint8Array(SEAM_PICTURE_WIDTH * SEAM_PICTURE_HEIGHT * 4).fill(255)
    expect(seamReading(plain).tells.some(Boolean)).toBe(false)
  })

  it.each([
    ['a small gain is not worth two steps', 0.1, 4],
    ['a large gain is', 0.2, 8],
  ])('one sector next to the ring’s closure that prefers 2 m⁻¹: %s', (_, gain, chosen) => {
    // Every sector prefers 0.5 m⁻¹ strongly except the last, which prefers 2 m⁻¹ by `gain`.
    const costs = Array.from({ length: SEAM_PARTS }, (_, i) =>
      SEAM_INVERSE_DISTANCES.map((_, t) =>
        i === SEAM_PARTS - 1 ? (t === 8 ? 0.5 - gain : t === 4 ? 0.5 : 1) : t === 4 ? 0 : 1,
      ),
    )
    const path = seamPath(costs, new Array(SEAM_PARTS).fill(1))
    expect(path[SEAM_PARTS - 1]).toBe(chosen)
    expect(path.slice(0, -1).every((t) => t === 4)).toBe(true)
  })
})

describe('the seam over time', () => {
  it('keeps a plain sector’s average while its weight fades over following readings', () => {
    const tracker = new SeamTracker()
    tracker.read(
      reading(() => TRIAL(1)),
      0,
      true,
    )
    const kept = [...tracker.average[5]]
    tracker.read(
      reading((i) => (i === 5 ? null : TRIAL(1))),
      0.1,
      false,
    )
    tracker.read(
      reading((i) => (i === 5 ? null : TRIAL(1))),
      0.2,
      false,
    )
    const w = 1 - Math.exp(-0.1 / 1.2)
    expect(tracker.average[5]).toEqual(kept)
    expect(tracker.weight[5]).toBeCloseTo((1 - w) ** 2, 12)
    expect(tracker.weight[6]).toBe(1)
  })

  it('jumps to a new choice after a seek, and glides while playing on', () => {
    const tracker = new SeamTracker()
    tracker.read(
      reading(() => TRIAL(0.5)),
      0,
      true,
    )
    expect(tracker.depthAt(0, 0).base).toBe(0.5)
    tracker.read(
      reading(() => TRIAL(2)),
      5,
      false,
    ) // 5 s later: a seek, not a follow
    expect(tracker.depthAt(5, 10).inverse.every((v) => v === 2)).toBe(true)
    // Readings that follow each other average: the choice moves to 1 m⁻¹ only after a few, and the
    // drawn values then glide there at most 0.5 m⁻¹ per second of video.
    let t = 5
    while (tracker.chosen[0] === 2 && t < 6) {
      t += 0.1
      tracker.read(
        reading(() => TRIAL(1)),
        t,
        false,
      )
      if (tracker.chosen[0] === 2) expect(tracker.depthAt(t, 0).inverse[0]).toBe(2)
    }
    expect(t).toBeGreaterThan(5.15)
    expect(tracker.chosen[0]).toBe(1)
    expect(tracker.depthAt(t, 0).inverse[0]).toBeCloseTo(1.95, 9)
  })

  it('re-measures a still frame and glides to it at most 0.5 m⁻¹ a second in wall time', () => {
    const tracker = new SeamTracker()
    tracker.read(
      reading(() => TRIAL(0.5)),
      1,
      true,
    )
    tracker.depthAt(1, 0)
    tracker.stay(
      reading(() => TRIAL(2)),
      1,
      1000,
    )
    expect(tracker.gliding).toBe(true)
    expect(tracker.depthAt(1, 1500).inverse[0]).toBeCloseTo(0.75, 12)
    expect(tracker.depthAt(1, 2000).inverse[0]).toBeCloseTo(1, 12)
    for (let now = 2000; now <= 10000; now += 500) tracker.depthAt(1, now)
    expect(tracker.depthAt(1, 10000).inverse[0]).toBe(2)
    expect(tracker.gliding).toBe(false)
  })

  it('packs each inverse distance over 8 m⁻¹ into 16 bits', () => {
    const texels = seamTexels({ inverse: [0.5, 8, 9, -1, ...new Array(SEAM_PARTS - 4).fill(0)], base: 0.5 })
    expect([...texels.subarray(0, 16)]).toEqual([16, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0, 255])
  })
})

describe('lens positions', () => {
  it('see a near point from where each lens sits', () => {
    const point: Vec3 = [0.3, -0.2, 0.4]
    const distance = Math.hypot(...point)
    for (const lens of LENSES) {
      const hit = projectIntoLens(
        fisheyeLensUniforms(lens),
        point.map((v) => v / distance),
        1 / distance,
      )
      const p = lens.position!
      const offset = apply(lens.rotation, [point[0] - p[0], point[1] - p[1], point[2] - p[2]])
      const n = Math.hypot(...offset)
      hit.d.forEach((v, i) => expect(v).toBeCloseTo(offset[i] / n, 12))
    }
  })
})
