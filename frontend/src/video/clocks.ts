// Clock elements for recordings decoded in the page: they stand where a picture element would,
// so the playback controller drives them like any media element.

export interface ClockElement extends EventTarget {
  currentTime: number
  readonly duration: number
  readonly paused: boolean
  readonly ended: boolean
  readonly readyState: number
  readonly error: MediaError | null
  playbackRate: number
  muted: boolean
  volume: number
  play(): Promise<void>
  pause(): void
}

const now = () => performance.now()

/** A clock for a recording without sound: wall time since play, stopped at the duration. */
export class SilentClock extends EventTarget implements ClockElement {
  readonly readyState = 4
  readonly error = null
  muted = false
  volume = 1
  playbackRate = 1
  paused = true
  ended = false
  private origin = 0
  private since = 0
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    readonly duration: number,
    private readonly clock: () => number = now,
  ) {
    super()
  }

  get currentTime(): number {
    if (this.paused) return this.origin
    return Math.min(this.duration, this.origin + ((this.clock() - this.since) / 1000) * this.playbackRate)
  }

  set currentTime(value: number) {
    const t = Number.isFinite(value) ? value : 0
    this.origin = Math.min(Math.max(0, t), Math.max(0, this.duration))
    this.since = this.clock()
    this.ended = false
    this.fire('seeking', 'seeked', 'timeupdate')
    if (!this.paused) this.arm()
  }

  play(): Promise<void> {
    if (this.paused) {
      if (this.origin >= this.duration) this.origin = 0
      this.paused = false
      this.ended = false
      this.since = this.clock()
      this.fire('play', 'playing')
      this.arm()
    }
    return Promise.resolve()
  }

  pause(): void {
    if (this.paused) return
    this.origin = this.currentTime
    this.paused = true
    this.disarm()
    this.fire('pause')
  }

  private arm(): void {
    this.disarm()
    const rate = this.playbackRate > 0 ? this.playbackRate : 1
    const wait = Math.max(0, ((this.duration - this.origin) / rate) * 1000)
    this.timer = setTimeout(() => {
      this.timer = null
      if (this.paused) return
      this.origin = this.duration
      this.paused = true
      this.ended = true
      this.fire('pause', 'ended')
    }, wait)
  }

  private disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }

  private fire(...names: string[]): void {
    for (const name of names) this.dispatchEvent(new Event(name))
  }
}

type AudioLike = Pick<
  HTMLMediaElement,
  | 'currentTime'
  | 'duration'
  | 'paused'
  | 'ended'
  | 'readyState'
  | 'error'
  | 'playbackRate'
  | 'muted'
  | 'volume'
  | 'seeking'
> &
  Pick<HTMLMediaElement, 'play' | 'pause' | 'addEventListener' | 'removeEventListener' | 'dispatchEvent'>

/**
 * An audio element whose time runs smoothly: audio clocks advance in coarse steps, and the lens
 * decoder would otherwise present frames in bursts. The smoothed time never runs backwards.
 */
export class AudioClock implements ClockElement {
  private steady: number | null = null
  private at = 0
  private from: number | null = null

  constructor(
    readonly element: AudioLike,
    private readonly clock: () => number = now,
  ) {}

  get currentTime(): number {
    const e = this.element
    const raw = e.currentTime
    const t = this.clock()
    if (e.paused || e.seeking || e.ended) {
      this.steady = null
      this.from = null
      return raw
    }
    if (this.steady === null) {
      if (this.from === null || raw < this.from) this.from = raw
      if (raw > this.from && e.readyState >= 3) {
        this.steady = raw
        this.at = t
      }
      return raw
    }
    if (e.readyState < 3) {
      this.at = t
      this.steady = Math.max(this.steady, raw)
      return this.steady
    }
    const r = Math.min(0.1, Math.max(0, (t - this.at) / 1000)) * (e.playbackRate || 1)
    this.at = t
    const lead = this.steady + r - raw
    if (lead > 1) {
      this.steady = raw
      return raw
    }
    const slow = lead > 0 ? 1 - Math.min(0.15, lead) : 1
    let l = Math.min(this.steady + r * slow, Math.max(this.steady, raw + 0.5))
    l = Math.max(l, raw)
    if (Number.isFinite(e.duration) && e.duration > 0) l = Math.min(l, e.duration)
    this.steady = l
    return l
  }

  set currentTime(value: number) {
    this.forget()
    this.element.currentTime = value
  }

  pause(): void {
    const smoothed = this.currentTime
    this.element.pause()
    this.forget()
    if (smoothed - this.element.currentTime > 0.005) this.element.currentTime = smoothed
  }

  play(): Promise<void> {
    return this.element.play()
  }

  private forget(): void {
    this.steady = null
    this.from = null
  }

  get duration() {
    return this.element.duration
  }
  get paused() {
    return this.element.paused
  }
  get ended() {
    return this.element.ended
  }
  get readyState() {
    return this.element.readyState
  }
  get error() {
    return this.element.error
  }
  get playbackRate() {
    return this.element.playbackRate
  }
  set playbackRate(v: number) {
    this.element.playbackRate = v
  }
  get muted() {
    return this.element.muted
  }
  set muted(v: boolean) {
    this.element.muted = v
  }
  get volume() {
    return this.element.volume
  }
  set volume(v: number) {
    this.element.volume = v
  }
  addEventListener(...args: Parameters<EventTarget['addEventListener']>) {
    this.element.addEventListener(...(args as [string, EventListener]))
  }
  removeEventListener(...args: Parameters<EventTarget['removeEventListener']>) {
    this.element.removeEventListener(...(args as [string, EventListener]))
  }
  dispatchEvent(event: Event) {
    return this.element.dispatchEvent(event)
  }
}
