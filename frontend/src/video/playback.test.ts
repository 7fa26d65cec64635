import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AudioClock, SilentClock } from './clocks'
import { usePlayback } from './playback'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import {
  FILE_MISSING,
  formatClock,
  frameText,
  formatClockHundredths,
  mediaErrorText,
  snapToFrame,
  stepFrames,
  unreadableSourceText,
} from './timecode'

describe('time and frame helpers', () => {
  it.each([
    [0, '0:00'],
    [-3, '0:00'],
    [NaN, '0:00'],
    [65.9, '1:05'],
    [3599.9, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
  ])('formatClock(%s) is %s', (t, text) => expect(formatClock(t)).toBe(text))

  it('writes hundredths without rounding up', () => {
    expect(formatClockHundredths(1.005)).toBe('0:01.00')
    expect(formatClockHundredths(65.25)).toBe('1:05.25')
    expect(formatClockHundredths(59.999)).toBe('0:59.99')
  })

  it.each([
    // time, duration, rate, expected
    [10, 10, 30, (299 + 0.05) / 30],
    [0, 10, 30, 0.05 / 30],
    [1.0, 10, 30, (30 + 0.05) / 30],
    [-1, 10, 30, 0.05 / 30],
    [5, 10, undefined, 5],
    [12, 10, undefined, 10],
    [3, 0, 30, 0],
  ])('snapToFrame(%s, %s, %s)', (t, d, rate, expected) => expect(snapToFrame(t, d, rate)).toBeCloseTo(expected, 9))

  it.each([
    // time, duration, rate, text
    [0, 8, 30, 'frame 1 of 240'],
    [4.5, 8, 30, 'frame 136 of 240'],
    [7.99, 8, 30, 'frame 240 of 240'],
    [8, 8, 30, 'frame 240 of 240'],
    [9, 8, 30, 'frame 240 of 240'],
    [0, 0.01, 30, 'frame 1 of 1'],
  ])('at %s s of %s s at %s fps: %s', (t, d, rate, text) => expect(frameText(t, d, rate)).toBe(text))

  it('steps whole frames, or 0.04 s without a rate', () => {
    expect(stepFrames(1, 1, 10, 30)).toBeCloseTo((31 + 0.05) / 30, 9)
    expect(stepFrames(1, -1, 10, 30)).toBeCloseTo((29 + 0.05) / 30, 9)
    expect(stepFrames(0, -1, 10, 30)).toBeCloseTo(0.05 / 30, 9)
    expect(stepFrames(9.99, 5, 10, 30)).toBeCloseTo((299 + 0.05) / 30, 9)
    expect(stepFrames(1, 1, 10)).toBeCloseTo(1.04, 9)
  })

  it('names media errors by code', () => {
    expect(mediaErrorText(null)).toBeNull()
    expect(mediaErrorText({ code: 2 })).toBe('The video stopped loading.')
    expect(mediaErrorText({ code: 3 })).toBe('The video could not be decoded.')
    expect(mediaErrorText({ code: 4 })).toBe('This computer can’t play this video’s format.')
    expect(mediaErrorText({ code: 1 })).toBe('This video could not be played.')
  })
})

describe('clocks', () => {
  let wall = 0
  const clock = () => wall
  beforeEach(() => {
    wall = 1000
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('runs a silent clock on wall time and ends it at the duration', async () => {
    const c = new SilentClock(2, clock)
    const events: string[] = []
    for (const name of ['play', 'pause', 'ended', 'seeked']) c.addEventListener(name, () => events.push(name))
    await c.play()
    wall += 500
    expect(c.currentTime).toBeCloseTo(0.5, 9)
    c.currentTime = 1.5
    wall += 250
    expect(c.currentTime).toBeCloseTo(1.75, 9)
    wall += 1000
    expect(c.currentTime).toBe(2)
    vi.advanceTimersByTime(600)
    expect(c.ended && c.paused).toBe(true)
    expect(events).toEqual(['play', 'seeked', 'pause', 'ended'])
    // Playing from the end starts over.
    await c.play()
    expect(c.currentTime).toBe(0)
  })

  it('keeps an audio clock moving smoothly, and never backwards when the element stalls', () => {
    const audio = Object.assign(new EventTarget(), {
      currentTime: 0,
      duration: 60,
      paused: false,
      ended: false,
      seeking: false,
      readyState: 4,
      error: null,
      playbackRate: 1,
      muted: false,
      volume: 1,
      play: async () => undefined,
      pause() {
        this.paused = true
      },
    })
    const c = new AudioClock(audio as never, clock)
    expect(c.currentTime).toBe(0)
    audio.currentTime = 0.02
    expect(c.currentTime).toBe(0.02) // smoothing begins here
    // The element's time moves in a coarse step; the clock moves by wall time instead.
    wall += 16
    audio.currentTime = 0.1
    expect(c.currentTime).toBeCloseTo(0.1, 9) // held up to the raw time
    wall += 16
    const smooth = c.currentTime
    expect(smooth).toBeGreaterThan(0.1)
    expect(smooth).toBeLessThan(0.12)
    // A stall (readyState 2) with the element's time reported lower holds the time.
    audio.readyState = 2
    audio.currentTime = 0.05
    wall += 100
    expect(c.currentTime).toBe(smooth)
    // Paused: the raw time, and smoothing starts again afterwards.
    audio.paused = true
    expect(c.currentTime).toBe(0.05)
  })
})

describe('playback controller', () => {
  let wall = 0
  const clock = () => wall
  beforeEach(() => {
    wall = 0
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('plays several elements in step and pauses them on one time', async () => {
    const leader = new SilentClock(10, clock)
    const follower = new SilentClock(10, clock)
    const p = usePlayback({ frameRate: 30 })
    p.attach([leader, follower])
    p.play()
    await Promise.resolve()
    expect(leader.paused || follower.paused).toBe(false)
    expect(follower.muted).toBe(true)
    // Paused late in frame 60, every element settles inside that frame, not on the raw time.
    wall += 2030
    p.pause()
    const frame60 = (60 + 0.05) / 30
    expect(p.currentTime.value).toBeCloseTo(frame60, 9)
    expect(leader.currentTime).toBeCloseTo(frame60, 9)
    expect(follower.currentTime).toBeCloseTo(frame60, 9)
  })

  it.each([
    // drift of the follower (s), rate it gets, whether it is set to the leader's time
    [-0.4, 1.1, false],
    [0.4, 0.9, false],
    [-0.05, 1.05, false],
    [-0.01, 1, false],
    [-1.2, 1, true],
  ])('a follower %s s off plays at rate %s', async (drift, rate, jumped) => {
    const leader = new SilentClock(60, clock)
    const follower = new SilentClock(60, clock)
    const p = usePlayback({ frameRate: 30 })
    p.attach([leader, follower])
    leader.currentTime = 5
    follower.currentTime = 5 + drift
    p.play()
    // play() set every follower more than half a frame off to the leader: put the drift back.
    follower.currentTime = 5 + drift
    p.syncFollowers()
    expect(follower.playbackRate).toBeCloseTo(rate, 9)
    expect(Math.abs(follower.currentTime - leader.currentTime) < 1e-9).toBe(jumped || Math.abs(drift) < 1e-12)
  })

  it('restarts from 0 when played within the last half frame, and clamps seeks', () => {
    const leader = new SilentClock(10, clock)
    const p = usePlayback({ frameRate: 30 })
    p.attach([leader])
    p.seek(12)
    expect(p.currentTime.value).toBe(10)
    p.seek(10 - 0.01)
    p.play()
    expect(leader.currentTime).toBe(0)
    p.seekBy(-5)
    expect(p.currentTime.value).toBe(0)
  })

  it('waits while held and resumes when released', async () => {
    const leader = new SilentClock(10, clock)
    const p = usePlayback({ frameRate: 30 })
    p.attach([leader])
    p.play()
    p.setHeld(true)
    expect(p.waiting.value).toBe(true)
    expect(leader.paused).toBe(true)
    p.setHeld(false)
    expect(p.waiting.value).toBe(false)
    expect(leader.paused).toBe(false)
  })

  // A playing element standing still at "current data": WebKitGTK's player after the download
  // ended while it was paused for buffering. `recovers` says whether a new play() moves it on.
  class StandingElement extends EventTarget {
    currentTime = 0.32
    duration = 8
    paused = true
    ended = false
    readyState = 2
    error = null
    playbackRate = 1
    muted = false
    currentSrc = ''
    plays = 0
    buffered: { length: number; start: (i: number) => number; end: (i: number) => number }
    constructor(
      ranges: [number, number][],
      private readonly recovers: boolean,
    ) {
      super()
      this.buffered = { length: ranges.length, start: (i) => ranges[i][0], end: (i) => ranges[i][1] }
    }
    play() {
      this.plays += 1
      this.paused = false
      if (this.plays > 1 && this.recovers) {
        this.readyState = 4
        this.dispatchEvent(new Event('playing'))
      }
      return Promise.resolve()
    }
    pause() {
      this.paused = true
    }
  }

  it.each([
    // buffered, whether play() moves it on, plays after a minute, the error then
    [[[0, 8]], true, 2, null],
    [[[0, 8]], false, 15, 'The video stopped loading.'],
    [[[0, 0.5]], false, 1, 'The video stopped loading.'],
  ] as [[number, number][], boolean, number, string | null][])(
    'standing still with %j buffered (a new play() moves it on: %s): played %s times, error %s',
    async (buffered, recovers, plays, failure) => {
      const e = new StandingElement(buffered, recovers)
      const p = usePlayback()
      p.attach([e as never])
      p.play()
      e.dispatchEvent(new Event('waiting'))
      expect(p.waiting.value).toBe(true)
      await vi.advanceTimersByTimeAsync(61_000)
      expect(e.plays).toBe(plays)
      expect(p.error.value).toBe(failure)
      // Moving on again it plays, no longer waiting; failed, it is stopped.
      expect(p.playing.value && !p.waiting.value).toBe(failure === null)
    },
  )

  it('reports an element error and a refused autoplay', async () => {
    const p = usePlayback()
    const broken = Object.assign(new SilentClock(5, clock), {})
    Object.defineProperty(broken, 'error', { value: { code: 4 } })
    p.attach([broken])
    broken.dispatchEvent(new Event('error'))
    expect(p.error.value).toBe('This computer can’t play this video’s format.')
    expect(p.errorCode.value).toBe(4)

    const q = usePlayback()
    const refusing = new SilentClock(5, clock)
    refusing.play = () => Promise.reject(Object.assign(new Error('no'), { name: 'NotAllowedError' }))
    q.attach([refusing])
    q.play()
    await vi.waitFor(() => expect(q.blocked.value).toBe(true))
    expect(q.playing.value).toBe(false)
    expect(q.error.value).toBeNull()
  })
})

describe('a source that cannot be read', () => {
  let server: Server
  let base = ''
  beforeEach(async () => {
    server = createServer((request, response) => {
      if (request.url === '/there') response.writeHead(206, { 'Content-Range': 'bytes 0-0/10' }).end('x')
      else if (request.url === '/gone') response.writeHead(404).end()
      else response.writeHead(500).end()
    })
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterEach(() => new Promise<void>((resolve) => server.close(() => resolve())))

  it('names the missing file, a refusal or no answer instead of the format', async () => {
    expect(await unreadableSourceText(`${base}/there`)).toBeNull()
    expect(await unreadableSourceText(`${base}/gone`)).toBe(FILE_MISSING)
    expect(await unreadableSourceText(`${base}/broken`)).toBe(
      'This video’s file can’t be read (the program answered 500).',
    )
    const closed = base
    await new Promise<void>((resolve) => server.close(() => resolve()))
    server = createServer()
    server.listen(0, '127.0.0.1')
    expect(await unreadableSourceText(`${closed}/there`)).toBe(
      'This video’s file can’t be read: the program did not answer.',
    )
    expect(await unreadableSourceText('blob:whatever')).toBeNull()
  })
})
