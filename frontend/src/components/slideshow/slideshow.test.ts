import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { loadSettings, normaliseSettings, SLIDESHOW_STORAGE_KEY } from '../../stores/slideshowSettings'
import { formatPassDuration, passMs, SlideClock, turnLimitMs, turnMs, TurnTracker, yawStep } from './slideshowTiming'

vi.mock('../../backend', () => ({ backend: {} }))
const { useSlideshowStore } = await import('../../stores/slideshow')

describe('slideshow settings', () => {
  it.each([
    [
      { turnSpeed: '12.5', otherSeconds: 0, repeat: 'yes' },
      { turnSpeed: 12, otherSeconds: 3, repeat: true },
    ],
    [
      { turnSpeed: 30, otherSeconds: '007', repeat: false },
      { turnSpeed: 30, otherSeconds: 7, repeat: false },
    ],
    [
      { turnSpeed: ' 4 ', otherSeconds: '1000' },
      { turnSpeed: 4, otherSeconds: 3, repeat: true },
    ],
    [
      { turnSpeed: 31, otherSeconds: '7.5' },
      { turnSpeed: 12, otherSeconds: 3, repeat: true },
    ],
    [
      { turnSpeed: -5, otherSeconds: '+7' },
      { turnSpeed: 12, otherSeconds: 3, repeat: true },
    ],
    [
      { turnSpeed: '1e1', otherSeconds: 120 },
      { turnSpeed: 12, otherSeconds: 120, repeat: true },
    ],
    [null, { turnSpeed: 12, otherSeconds: 3, repeat: true }],
  ])('%j normalises to %j', (stored, expected) => {
    expect(normaliseSettings(stored)).toEqual(expected)
  })

  it('stores the normalised form and reads defaults from unreadable storage', () => {
    setActivePinia(createPinia())
    localStorage.setItem(SLIDESHOW_STORAGE_KEY, '{not json')
    const store = useSlideshowStore()
    expect(store.settings).toEqual({ turnSpeed: 12, otherSeconds: 3, repeat: true })
    store.saveSettings({ turnSpeed: 20, otherSeconds: 9, repeat: false })
    expect(JSON.parse(localStorage.getItem(SLIDESHOW_STORAGE_KEY)!)).toEqual({
      turnSpeed: 20,
      otherSeconds: 9,
      repeat: false,
    })
    expect(loadSettings()).toEqual({ turnSpeed: 20, otherSeconds: 9, repeat: false })
  })
})

describe('slide timing', () => {
  it('a turn lasts 360 / speed seconds, with twice that plus ten seconds as its limit', () => {
    expect([turnMs(12), turnLimitMs(12), turnMs(30), turnMs(7)]).toEqual([30000, 70000, 12000, 51429])
  })

  it.each([
    [400, '1 s'],
    [59_400, '59 s'],
    [69_000, '1 min'],
    [89_000, '1 min'],
    [90_000, '2 min'],
    [3_570_000, '1 h'],
    [3_600_000, '1 h'],
    [5_430_000, '1 h 31 min'],
  ])('%s ms reads as %s', (ms, text) => {
    expect(formatPassDuration(ms)).toBe(text)
  })

  it('two 360° photos at 12°/s and three still ones at 3 s make a pass of about a minute', () => {
    const photos = [
      { kind: 'sphere360' },
      { kind: 'partial' },
      { kind: 'sphere360' },
      { kind: 'standard' },
      { kind: 'partial' },
    ] as const
    expect(passMs(photos, 12, 3)).toBe(69000)
    expect(formatPassDuration(passMs(photos, 12, 3))).toBe('1 min')
  })
})

describe('the slide clock', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('pausing 4 s into a 10 s photo and playing again moves on 6 s later', () => {
    const elapsed = vi.fn()
    const clock = new SlideClock(elapsed, () => Date.now())
    clock.set(10000)
    clock.resume()
    vi.advanceTimersByTime(4000)
    clock.pause()
    vi.advanceTimersByTime(60000)
    expect(elapsed).not.toHaveBeenCalled()
    clock.resume()
    vi.advanceTimersByTime(5999)
    expect(elapsed).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(elapsed).toHaveBeenCalledTimes(1)
  })

  it('a stopped clock never calls back, and a new budget replaces the old one', () => {
    const elapsed = vi.fn()
    const clock = new SlideClock(elapsed, () => Date.now())
    clock.start(1000)
    clock.stop()
    vi.advanceTimersByTime(5000)
    clock.start(3000)
    clock.start(2000)
    vi.advanceTimersByTime(2000)
    expect(elapsed).toHaveBeenCalledTimes(1)
  })
})

describe('counting a turn', () => {
  it('takes the short way across the seam: 350° to 10° is +20°', () => {
    expect(yawStep(350, 10)).toBe(20)
    expect(yawStep(10, 350)).toBe(-20)
    expect(yawStep(-179, 179)).toBe(-2)
  })

  it('completes after a full turn either way, through pauses', () => {
    const tracker = new TurnTracker()
    for (let yaw = 0; yaw <= 180; yaw += 12) tracker.sample(yaw)
    expect(tracker.progress).toBe(0.5)
    tracker.rest()
    for (let yaw = -180; yaw < 0; yaw += 10) tracker.sample(yaw)
    expect(tracker.complete).toBe(false)
    tracker.sample(0)
    expect(tracker.complete).toBe(true)
    tracker.reset()
    for (let yaw = 0; yaw >= -360; yaw -= 30) tracker.sample(yaw)
    expect(tracker.complete).toBe(true)
  })
})
