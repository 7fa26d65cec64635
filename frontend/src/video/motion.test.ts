import { describe, expect, it } from 'vitest'
import { bytesToBase64 } from '../backend/base64'
import { loadMotionSettings, MOTION_KEY, motionNote, parseMotion, quatMatrix, saveMotionSettings } from './motion'

/** Samples of a camera turning about the vertical axis, heading(i) in radians, with an optional wobble in roll. */
function turning(
  count: number,
  heading: (i: number) => number,
  wobble: (i: number) => number = () => 0,
  rate = 30,
  start = 0,
) {
  const bytes = new Uint8Array(count * 8)
  const view = new DataView(bytes.buffer)
  for (let i = 0; i < count; i++) {
    // Heading about y, then a small roll about z.
    const h = heading(i) / 2
    const r = wobble(i) / 2
    const q = [
      Math.cos(h) * Math.cos(r),
      -Math.sin(h) * Math.sin(r),
      Math.sin(h) * Math.cos(r),
      Math.cos(h) * Math.sin(r),
    ]
    q.forEach((v, k) => view.setInt16(i * 8 + k * 2, Math.round(v * 32767), true))
  }
  return { start, rate, count, orientations: bytesToBase64(bytes) }
}

const headingOf = (m: number[]) => Math.atan2(m[2], m[8])

describe('motion samples', () => {
  it.each([
    ['one sample', { ...turning(2, () => 0), count: 1 }],
    ['bytes that are not count × 8', { ...turning(3, () => 0), count: 4 }],
    ['no rate', { ...turning(3, () => 0), rate: 0 }],
    ['text that is not base64', { ...turning(3, () => 0), orientations: '%%%' }],
  ])('are refused with %s', (_, motion) => expect(parseMotion(motion)).toBeNull())

  it('applies no turn with both effects off', () => {
    expect(parseMotion(turning(10, () => 0))!.turn(0.1, { stabilize: false, level: false })).toBeNull()
  })

  it('levels the horizon: the roll is taken out and the heading kept', () => {
    const track = parseMotion(
      turning(
        30,
        () => 0.5,
        () => 0.2,
      ),
    )!
    const turn = track.turn(0.5, { stabilize: false, level: true })!
    const r = quatMatrix([
      Math.cos(0.25) * Math.cos(0.1),
      -Math.sin(0.25) * Math.sin(0.1),
      Math.sin(0.25) * Math.cos(0.1),
      Math.cos(0.25) * Math.sin(0.1),
    ])
    // The turned orientation R·turn keeps only the heading: a rotation about the vertical axis.
    const kept = r.map((_, i) =>
      [0, 1, 2].reduce((sum, k) => sum + r[Math.floor(i / 3) * 3 + k] * turn[k * 3 + (i % 3)], 0),
    )
    expect(kept[4]).toBeCloseTo(1, 3)
    expect(headingOf(kept)).toBeCloseTo(0.5, 1)
  })

  it('unwraps headings across ±180° before smoothing, so a steady turn stays steady', () => {
    // A slow pan through the back: from 170° to 190° (wrapping to -170°).
    const deg = Math.PI / 180
    const track = parseMotion(turning(60, (i) => (170 + i / 3) * deg))!
    const unwrapped = track.unwrappedHeadings()
    for (let i = 1; i < unwrapped.length; i++) expect(Math.abs(unwrapped[i] - unwrapped[i - 1])).toBeLessThan(Math.PI)
    const smoothed = track.smoothedHeadings()
    // In the middle of the series the smoothed pan follows the pan itself.
    expect(smoothed[30]).toBeCloseTo(unwrapped[30], 2)
    expect(Math.abs(smoothed[30] - unwrapped[30])).toBeLessThan(0.01)
  })

  it('stabilises: a fast shake is taken out while the slow pan stays', () => {
    const deg = Math.PI / 180
    const pan = (i: number) => i / 3 // degrees
    const track = parseMotion(turning(90, (i) => (pan(i) + (i % 2 ? 2 : -2)) * deg))!
    const shown = (i: number) => {
      const h = (pan(i) + (i % 2 ? 2 : -2)) * deg
      const r = quatMatrix([Math.cos(h / 2), 0, Math.sin(h / 2), 0])
      const t = track.turn(i / 30, { stabilize: true, level: true })!
      return (
        headingOf(
          r.map((_, k) => [0, 1, 2].reduce((sum, j) => sum + r[Math.floor(k / 3) * 3 + j] * t[j * 3 + (k % 3)], 0)),
        ) / deg
      )
    }
    // Frames 45 and 46 were filmed 4.3° apart; shown, they follow the pan, a third of a degree apart.
    expect(Math.abs(shown(46) - shown(45) - 1 / 3)).toBeLessThan(0.15)
    expect(shown(45)).toBeCloseTo(pan(45), 0)
  })

  it('uses the first and last sample outside the samples', () => {
    const track = parseMotion(turning(10, (i) => i * 0.1, undefined, 10, 2))!
    const settings = { stabilize: false, level: true }
    expect(track.turn(0, settings)).toEqual(track.turn(2, settings))
    expect(track.turn(100, settings)).toEqual(track.turn(2.9, settings))
  })
})

describe('motion settings', () => {
  const storage = (text: string | null) => ({ getItem: (key: string) => (key === MOTION_KEY ? text : null) })

  it.each([
    [null, { stabilize: true, level: true }],
    ['{"stabilize":false,"level":true}', { stabilize: false, level: true }],
    ['{"stabilize":"yes","level":true}', { stabilize: true, level: true }],
    ['{"stabilize":false}', { stabilize: true, level: true }],
    ['not json', { stabilize: true, level: true }],
  ])('%s reads as %j', (text, settings) => expect(loadMotionSettings(storage(text))).toEqual(settings))

  it('writes both members, and a refusing storage is ignored', () => {
    const written: string[] = []
    saveMotionSettings({ stabilize: false, level: true }, { setItem: (_, value) => written.push(value) })
    expect(written).toEqual(['{"stabilize":false,"level":true}'])
    expect(() =>
      saveMotionSettings(
        { stabilize: true, level: true },
        {
          setItem: () => {
            throw new Error('full')
          },
        },
      ),
    ).not.toThrow()
  })

  it.each([
    [false, { stabilize: true, level: true }, 'Exported as filmed.'],
    [true, { stabilize: true, level: true }, 'Exported stabilized and with a level horizon, as the player shows it.'],
    [true, { stabilize: false, level: true }, 'Exported with a level horizon, as the player shows it.'],
    [true, { stabilize: false, level: false }, 'Exported as filmed: Stabilize and Level horizon are off.'],
  ])('the export note with motion %s and %j', (has, settings, note) => expect(motionNote(has, settings)).toBe(note))
})
