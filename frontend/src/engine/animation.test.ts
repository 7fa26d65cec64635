import { describe, expect, it } from 'vitest'
import { EASING_NAMES, easing, motionProfile } from './easing'
import { parseTransition, transitionDraws } from './transitions'
import { Tweener } from './tweener'

describe('easing curves', () => {
  it('has linear and the 40 named variants, each from 0 to 1', () => {
    expect(EASING_NAMES).toHaveLength(41)
    for (const name of EASING_NAMES) {
      const f = easing(name)
      expect(f(0)).toBeCloseTo(0, 2)
      expect(f(1)).toBeCloseTo(1, 2)
    }
  })

  it.each([
    ['easeInQuad', 0.5, 0.25],
    ['easeOutQuad', 0.5, 0.75],
    ['easeInOutQuad', 0.25, 0.125],
    ['easeInOutQuad', 0.75, 0.875],
    ['easeOutInCubic', 0.25, 0.4375],
    ['easeOutInCubic', 0.75, 0.5625],
    ['easeInSine', 0.5, 1 - Math.cos(Math.PI / 4)],
    ['easeInExpo', 0, 0],
    ['easeInExpo', 0.5, 2 ** -5],
    ['easeInCirc', 0.6, 0.2],
    ['easeInBack', 0.5, 0.25 * (2.70158 * 0.5 - 1.70158)],
    ['easeInElastic', 1, 1],
    ['EaseOutBounce', 1, 1],
    ['easeOutBounce', 0.2, 7.5625 * 0.04],
    ['  EASEINQUART ', 0.5, 0.0625],
    ['linear', 0.3, 0.3],
    ['nonsense', 0.5, 0.75],
    [undefined, 0.5, 0.75],
  ])('%s at %s is %s', (name, t, expected) => {
    expect(easing(name as string)(t)).toBeCloseTo(expected, 9)
  })

  it('a function is used as it is', () => {
    const f = (t: number) => t / 2
    expect(easing(f)).toBe(f)
  })
})

describe('motion profile', () => {
  it('accelerates and brakes without cruising on a short move', () => {
    const { duration, easing: e } = motionProfile(90, 400, 400, 400)
    const peak = Math.sqrt((2 * 90 * 400 * 400) / 800)
    expect(peak).toBeCloseTo(189.74, 2)
    expect(duration).toBeCloseTo((2 * peak) / 400, 9)
    expect(duration).toBeCloseTo(0.949, 3)
    expect(e(0.5)).toBeCloseTo(0.5, 9)
    expect(e(1)).toBe(1)
  })

  it('cruises at the top speed on a long move', () => {
    const { duration, easing: e } = motionProfile(720, 100, 200, 50)
    const ta = 0.5
    const tb = 0.25
    const tc = (720 - (50 * ta) / 2 - (50 * tb) / 2) / 50
    expect(duration).toBeCloseTo(ta + tc + tb, 9)
    // halfway through the cruise the position grows linearly
    const y = ta + tc / 2
    expect(e(y / duration) * 720).toBeCloseTo(12.5 + 50 * (tc / 2), 6)
  })

  it('a zero move takes no time', () => {
    expect(motionProfile(0, 1, 1, 1).duration).toBe(0)
  })
})

describe('tweener', () => {
  it('eases a value to its end and resolves true', async () => {
    const t = new Tweener()
    const o = { x: 0 }
    const done = t.tween(o, { x: 10 }, { duration: 1, easing: 'linear' })
    t.update(0.25)
    expect(o.x).toBeCloseTo(2.5, 9)
    expect(t.update(1)).toBe(false)
    expect(o.x).toBe(10)
    await expect(done).resolves.toBe(true)
  })

  it('a new tween of the same key stops the old one with false', async () => {
    const t = new Tweener()
    const o = { yaw: 0 }
    const first = t.tween(o, { yaw: 90 }, { duration: 1 })
    const second = t.tween(o, { yaw: -90 }, { duration: 1 })
    await expect(first).resolves.toBe(false)
    t.update(2)
    await expect(second).resolves.toBe(true)
    expect(o.yaw).toBe(-90)
  })

  it('a tween started after an idle spell runs its whole duration from the clock', async () => {
    let clock = 0
    const t = new Tweener(() => clock)
    const o = { x: 0 }
    t.update(1) // the last frame before the loop went idle
    clock = 60
    const done = t.tween(o, { x: 10 }, { duration: 1, easing: 'linear' })
    t.update(60.5)
    expect(o.x).toBeCloseTo(5, 9)
    t.update(61)
    await expect(done).resolves.toBe(true)
  })

  it('a zero duration with a delay waits, then jumps', async () => {
    const t = new Tweener()
    const o = { v: 1 }
    const done = t.tween(o, { v: 5 }, { duration: 0, delay: 0.5 })
    t.update(0.4)
    expect(o.v).toBe(1)
    t.update(0.5)
    expect(o.v).toBe(5)
    await expect(done).resolves.toBe(true)
  })

  it('sets at once without duration or delay, calls each update once per pass, and starts from a finite value', async () => {
    const t = new Tweener()
    let calls = 0
    const o: Record<string, unknown> = { a: 0, b: 'x' }
    await expect(t.tween(o, { a: 3 }, { onUpdate: () => calls++ })).resolves.toBe(true)
    expect(o.a).toBe(3)
    const onUpdate = () => calls++
    calls = 0
    void t.tween(o, { a: 0, b: 4 }, { duration: 1, onUpdate })
    t.update(0.5)
    expect(calls).toBe(1)
    expect(o.b).toBe(4) // a non-numeric start counts as the end value
    await expect(t.tween(o, {})).resolves.toBe(true)
    t.stopAll()
    expect(t.active).toBe(false)
  })
})

describe('blend texts', () => {
  it.each([
    ['noBlend', { type: 'none' }],
    ['NONE', { type: 'none' }],
    ['no', { type: 'none' }],
    ['BLEND(0)', { type: 'none' }],
    ['', { type: 'fade', duration: 1 }],
    [undefined, { type: 'fade', duration: 1 }],
    ['BLEND(0.7, easeInOutSine)', { type: 'fade', duration: 0.7, easing: 'easeInOutSine' }],
    ['BLEND(abc)', { type: 'fade', duration: 1 }],
    ['blend', { type: 'fade', duration: 1 }],
    ['WOBBLE(2)', { type: 'fade', duration: 1 }],
    ['BLEND(1', { type: 'fade', duration: 1 }],
    ['ZOOMBLEND(2, 3)', { type: 'zoom', duration: 2, zoom: 3 }],
    ['COLORBLEND(1, #ff0000)', { type: 'color', duration: 1, color: 0xff0000 }],
    ['colorblend(1, 0x00ff00, easeOutQuad)', { type: 'color', duration: 1, color: 0x00ff00, easing: 'easeOutQuad' }],
    ['LIGHTBLEND(1.5)', { type: 'light', duration: 1.5, color: 0xffffff, power: 2 }],
    ['SLIDEBLEND(1, 90)', { type: 'slide', duration: 1, angle: 90, smooth: 0.2 }],
    ['OPENBLEND(1, -1, , 0.5)', { type: 'open', duration: 1, shape: -1, smooth: 0.2, zoom: 0.5 }],
  ])('%j', (text, expected) => expect(parseTransition(text)).toEqual(expected))

  it('an object is used as it is', () => {
    const blend = { type: 'zoom' as const, duration: 3 }
    expect(parseTransition(blend)).toBe(blend)
  })
})

describe('running blends', () => {
  const tex = 'snapshot'

  it('a fade lowers the snapshot alpha along its easing and ends at its duration', () => {
    const blend = parseTransition('BLEND(2, linear)')
    expect(transitionDraws(blend, 0.5, tex, 1)!.draws).toEqual([
      expect.objectContaining({ kind: 'snapshot', alpha: 0.75 }),
    ])
    expect(transitionDraws(blend, 2, tex, 1)).toBeNull()
    expect(transitionDraws({ type: 'none' }, 0, tex, 1)).toBeNull()
  })

  it('the default easing is easeInCubic', () => {
    const d = transitionDraws(parseTransition('BLEND(1)'), 0.5, tex, 1)!.draws[0]
    expect(d.kind === 'snapshot' && d.alpha).toBeCloseTo(1 - 0.125, 9)
  })

  it('a colour blend turns the old view red first, then fades the red away', () => {
    const blend = parseTransition('COLORBLEND(1, #ff0000, linear)')
    const first = transitionDraws(blend, 0.25, tex, 1)!.draws
    expect(first).toEqual([
      expect.objectContaining({ kind: 'snapshot', alpha: 1, mode: 3, params: [0.5, 0, 0, 0], color: [1, 0, 0, 1] }),
    ])
    const second = transitionDraws(blend, 0.75, tex, 1)!.draws
    expect(second).toEqual([{ kind: 'fill', color: [1, 0, 0, 0.5], additive: false }])
  })

  it('a light blend darkens, adds the old view and a light', () => {
    const draws = transitionDraws(parseTransition('LIGHTBLEND(1, #ffffff, 2, linear)'), 0.25, tex, 1)!.draws
    const k = 1 * (2 * 0.25 * 0.75)
    expect(draws).toEqual([
      { kind: 'fill', color: [0, 0, 0, 0.75], additive: false },
      expect.objectContaining({ kind: 'snapshot', alpha: 0.5, additive: true }),
      { kind: 'fill', color: [k, k, k, 1], additive: true },
    ])
  })

  it('a slide at 90 degrees wipes along the vertical axis', () => {
    const d = transitionDraws(parseTransition('SLIDEBLEND(1, 90, 0.2, linear)'), 0.5, tex, 1)!.draws[0]
    if (d.kind !== 'snapshot') throw new Error('expected a snapshot pass')
    expect(d.mode).toBe(1)
    expect(d.params[0]).toBeCloseTo(0, 12)
    expect(d.params[1]).toBeCloseTo(1, 12)
    const c = 0.5
    const l = 0.2 * 2 * c
    expect(d.params[2]).toBeCloseTo(c + l / 2 - (2 * c + l) * 0.5, 12)
    expect(d.params[3]).toBeCloseTo(l / 2, 12)
  })

  it('an open blend grows an iris widened by the aspect and zooms', () => {
    const d = transitionDraws(parseTransition('OPENBLEND(1, 0, 0.2, 1, linear)'), 0.5, tex, 16 / 9)!.draws[0]
    if (d.kind !== 'snapshot') throw new Error('expected a snapshot pass')
    const c = Math.hypot(16 / 9, 1)
    const l = 0.2 * c
    expect(d.mode).toBe(2)
    expect(d.params).toEqual([1, 1, (c + l) * 0.5 - l / 2, l / 2])
    expect(d.zoom).toBeCloseTo(1.5, 12)
  })
})
