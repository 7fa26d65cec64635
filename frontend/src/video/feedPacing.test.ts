import { describe, expect, it } from 'vitest'
import { FeedPacer } from './feedPacing'

// One measurement: `frames` caught up in `seconds` since the first output, the next animation frame
// requested 10 ms after the offer and running `gap` ms after that request.
function measure(pacer: FeedPacer, at: number, frames: number, seconds: number, gap = 140, idle = 0) {
  pacer.offer(at, frames, at - seconds * 1000, idle, true)
  pacer.requested(at + 10)
  pacer.tickStarted(at + 10 + gap)
  return at + 10 + gap
}

describe('measuring the feed rate', () => {
  it('takes the smaller of two agreeing measurements, at most 0.8 frames', () => {
    const pacer = new FeedPacer(0.1)
    measure(pacer, 1000, 20, 0.86) // (0.86 s + 150 ms) / 20
    expect(pacer.feed).toBeNull() // one measurement alone does not count
    measure(pacer, 3000, 20, 1.05)
    expect(pacer.feed).toBeCloseTo(0.0505, 9)
    const capped = new FeedPacer(1 / 30)
    measure(capped, 1000, 20, 2)
    measure(capped, 4000, 20, 2)
    expect(capped.feed).toBeCloseTo(0.8 / 30, 12)
  })

  it.each([
    ['too few frames caught up', 15, 0, 140, true],
    ['a starved catch-up', 20, 400, 140, true],
    ['a frame gap under 100 ms', 20, 0, 40, true],
    ['a frame gap over a second', 20, 0, 1200, true],
    ['a platform that shows frames late', 20, 0, 140, false],
  ])('ignores %s', (_, frames, idle, gap, early) => {
    const pacer = new FeedPacer(0.1)
    for (const at of [1000, 4000]) {
      pacer.offer(at, frames, at - 1000, idle, early)
      pacer.requested(at + 10)
      pacer.tickStarted(at + 10 + gap)
    }
    expect(pacer.feed).toBeNull()
  })

  it('decays an estimate presentations were too fast to check, down to the smallest agreed one', () => {
    const pacer = new FeedPacer(0.1)
    let at = measure(pacer, 1000, 20, 0.85) // 0.05
    at = measure(pacer, at + 1000, 20, 1.05) // 0.06: agrees, feed 0.05
    at = measure(pacer, at + 1000, 20, 1.25) // 0.07: agrees with 0.06, feed raised to 0.06
    expect(pacer.feed).toBeCloseTo(0.06, 9)
    pacer.restarted() // a run that was measured keeps its estimate
    expect(pacer.feed).toBeCloseTo(0.06, 9)
    measure(pacer, at + 1000, 20, 1, 40)
    pacer.restarted()
    expect(pacer.feed).toBeCloseTo(0.06 * (15 / 16), 9)
    for (let i = 0; i < 20; i++) {
      measure(pacer, at + 3000 + i * 1000, 20, 1, 40)
      pacer.restarted()
    }
    expect(pacer.feed).toBeCloseTo(0.05, 9)
  })
})

describe('feeding at the measured rate', () => {
  const known = () => {
    const pacer = new FeedPacer(0.1)
    measure(pacer, 1000, 20, 0.85)
    measure(pacer, 3000, 20, 0.85)
    return pacer // 0.05 s a frame
  }

  it('lets the tracks run three frames of credit ahead, earned back at the feed rate', () => {
    const pacer = known()
    expect(pacer.limits(5000, 5000, [0, 0], [true, true])).toEqual([3, 3])
    pacer.fed(3)
    expect(pacer.limits(5000, 5000, [3, 3], [true, true])).toEqual([0, 0])
    expect(pacer.limits(5100, 5000, [3, 1], [true, true])).toEqual([2, 4]) // 100 ms earned two frames
    expect(pacer.limits(5100, 5000, [3, 1], [true, false])).toEqual([2, Infinity])
  })

  it('feeds without limit and never holds a lagging set before the rate is known', () => {
    const pacer = new FeedPacer(0.1)
    expect(pacer.limits(0, 0, [5, 0], [true, true])).toEqual([Infinity, Infinity])
    pacer.presented(0)
    expect(pacer.holdsLagging(10)).toBe(false)
    const paced = known()
    paced.presented(6000)
    expect([paced.holdsLagging(6050), paced.holdsLagging(6100)]).toEqual([true, false])
  })
})
