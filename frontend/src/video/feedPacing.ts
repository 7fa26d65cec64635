// How fast the lens decoders can be fed while they catch up after a restart. Where the web view
// hands out frames as soon as they are decoded, the time from a run's first output to the frame
// shown after it measures the rate the decoders sustain; once known, the tracks are fed in step
// with a little credit, and a lagging set of frames is not shown more than every 100 ms.

const FEED_CREDIT = 3
const GAP_SHORTEST_MS = 100
const GAP_LONGEST_MS = 1000
const MEASURE_WINDOW_MS = 60
export const FEED_FRAMES_NEEDED = 16
const AGREE = 0.25
const STARVED = 0.25
const DECAY = 1 / 16
const LAG_GAP_MS = 100
const FEED_SHARE = 0.8

interface Waiting {
  at: number
  frames: number
  since: number
}

export class FeedPacer {
  /** Seconds per frame the decoders sustain while catching up, null until measured. */
  feed: number | null = null
  private smallest: number | null = null
  private previous: number | null = null
  private waiting: Waiting | null = null
  private tooFast = false
  private measured = false
  private credit = 0
  private lastFeeding: number | null = null
  private lastPresented: number | null = null
  private requestedAt: number | null = null

  /** The shortest frame duration of the tracks (seconds) bounds every estimate. */
  constructor(private readonly shortestFrame: number) {}

  /** A tick begins at `now`: a waiting measurement is taken when the frame gap allows it. */
  tickStarted(now: number): void {
    const requested = this.requestedAt
    this.requestedAt = null
    const waiting = this.waiting
    if (!waiting) return
    const gap =
      requested !== null && requested >= waiting.at && requested - waiting.at <= MEASURE_WINDOW_MS
        ? now - requested
        : null
    if (gap === null || gap < GAP_SHORTEST_MS || gap > GAP_LONGEST_MS) {
      if (gap !== null && gap < GAP_SHORTEST_MS) this.tooFast = true
      if (now - waiting.at > MEASURE_WINDOW_MS) this.waiting = null
      return
    }
    this.waiting = null
    this.measured = true
    const value = Math.min((now - waiting.since) / 1000 / waiting.frames, FEED_SHARE * this.shortestFrame)
    const prev = this.previous
    if (prev !== null && Math.abs(prev - value) <= AGREE * Math.max(prev, value)) {
      const low = Math.min(prev, value)
      this.smallest = this.smallest === null ? low : Math.min(this.smallest, low)
      this.feed = this.feed === null ? low : Math.max(this.feed, low)
    }
    this.previous = value
  }

  /** The tick asked for the next animation frame at `now`. */
  requested(now: number): void {
    this.requestedAt = now
  }

  /** After a restart: an estimate that could not be checked decays towards the smallest agreed one. */
  restarted(): void {
    if (this.tooFast && !this.measured && this.feed !== null && this.smallest !== null && this.feed > this.smallest)
      this.feed = Math.max(this.smallest, this.feed * (1 - DECAY))
    this.tooFast = false
    this.measured = false
    this.waiting = null
    this.credit = 0
    this.lastPresented = null
  }

  /**
   * How many samples each track may send now, given what each sent in this run and whether it has
   * output a frame (Infinity: unlimited). `firstOut` is the earliest first output of any track.
   */
  limits(now: number, firstOut: number | null, sent: readonly number[], output: readonly boolean[]): number[] {
    const f = this.feed
    if (f === null) return sent.map(() => Infinity)
    const from = Math.max(this.lastFeeding ?? -Infinity, firstOut ?? -Infinity)
    if (Number.isFinite(from)) this.credit = Math.max(0, this.credit - (now - from) / 1000 / f)
    this.lastFeeding = now
    const allowance = Math.max(0, Math.floor(FEED_CREDIT - this.credit))
    const most = Math.max(...sent)
    return sent.map((own, i) => (output[i] ? Math.max(0, most + allowance - own) : Infinity))
  }

  /** The most samples any track sent grew by `increase` in this feeding. */
  fed(increase: number): void {
    if (this.feed !== null && increase > 0) this.credit += increase
  }

  /** Whether a lagging set of frames must wait: shown at most every 100 ms once the rate is known. */
  holdsLagging(now: number): boolean {
    return this.feed !== null && this.lastPresented !== null && now - this.lastPresented < LAG_GAP_MS
  }

  /**
   * A set of catching frames is about to be shown: `frames` caught up since the run's first output
   * at `since`, with `idle` ms spent waiting for bytes. Only where frames come out early.
   */
  offer(now: number, frames: number, since: number | null, idle: number, earlyFrames: boolean): void {
    this.waiting = null
    if (!earlyFrames || frames < FEED_FRAMES_NEEDED || since === null) return
    if (idle > STARVED * (now - since)) return
    this.waiting = { at: now, frames, since }
  }

  presented(now: number): void {
    this.lastPresented = now
  }
}
