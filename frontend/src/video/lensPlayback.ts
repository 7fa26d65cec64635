// The lens decoders at play: each step restarts a track whose decoder cannot reach the clock,
// feeds the decoders in step, shows the latest set of frames that belong together and says
// when the picture falls behind the clock. It learns the decoders' warm-up and pace as it goes.
import { FeedPacer } from './feedPacing'
import type { DecoderEnvironment, LensDecoder, LensDecoderStats } from './lensDecoder'
import { ended, half, pump, readAhead, restartState, stopTrack, timeOf, type Track } from './lensTrack'
import { sampleAt, TOLERANCE_US, type RangeBlockReader } from './sampleTable'

const DECODE_FAILED = 'The video could not be decoded.'
const JUMP_S = 0.25
const PACE_KEPT = 32
const PACE_NEEDED = 8
const SLOW_S = 0.25 * 1.5

const lerp = (a: number | null, b: number, t: number) => (a === null ? b : a + (b - a) * t)

export interface PlaybackOptions {
  clock: () => number
  playing: () => boolean
  onBehind: (behind: boolean) => void
  env: DecoderEnvironment
  trackCount: number
}

export class LensPlayback {
  readonly list: Track[] = []
  readonly readers = new Map<string, RangeBlockReader>()
  readonly stats: LensDecoderStats
  private readonly ready: Promise<void>
  private readonly failed: Promise<never>
  private resolveReady!: () => void
  private rejectReady!: (e: unknown) => void
  private rejectFailed!: (e: unknown) => void
  private pacer: FeedPacer | null = null
  private disposed = false
  private failure: unknown = null
  private isReady = false
  private behind = false
  private raf: number | null = null
  private lastClock: number | null = null
  private lastWall = 0
  private firstClock: number | null = null
  private opening = true
  private wasPlaying = false
  private watch: { clock: number; since: number; seen: number; seek: boolean } | null = null
  private seekCount = 0

  constructor(private readonly options: PlaybackOptions) {
    this.ready = new Promise<void>((res, rej) => ((this.resolveReady = res), (this.rejectReady = rej)))
    this.failed = new Promise<never>((_, rej) => (this.rejectFailed = rej))
    this.ready.catch(() => undefined)
    this.failed.catch(() => undefined)
    const count = options.trackCount
    this.stats = {
      shown: 0,
      apart: 0,
      dropped: 0,
      decoded: Array.from({ length: count }, () => 0),
      restarts: 0,
      stalls: 0,
      warmUp: Array.from({ length: count }, () => null),
      pace: Array.from({ length: count }, () => null),
      feed: null,
      clockStart: null,
    }
  }

  private get env(): DecoderEnvironment {
    return this.options.env
  }

  /** Starts stepping once every track is in the list. */
  start(): void {
    this.pacer = new FeedPacer(Math.min(...this.list.map((t) => t.table.frameUs)) / 1e6)
    this.wake()
  }

  fail = (error: unknown): void => {
    if (this.failure || this.disposed) return
    let failure = error instanceof Error ? error : new Error(typeof error === 'string' && error ? error : DECODE_FAILED)
    if (!failure.message) failure = new Error(DECODE_FAILED)
    this.failure = failure
    this.rejectReady(failure)
    this.rejectFailed(failure)
    this.stopAll()
  }

  wake = (): void => {
    if (this.raf !== null || this.disposed || this.failure) return
    this.raf = this.env.requestFrame(this.tick)
  }

  api(): LensDecoder {
    const self = this
    return {
      feeds: this.list.map((t) => t.feed),
      ready: this.ready,
      failed: this.failed,
      wake: this.wake,
      stats: this.stats,
      caughtUp() {
        if (self.disposed || self.failure) return true
        if (!self.isReady) return false
        const c = self.clockUs()
        return self.list.every((track) => self.shows(track, c))
      },
      dispose() {
        if (self.disposed) return
        self.disposed = true
        self.stopAll()
      },
    }
  }

  private stopAll(): void {
    if (this.raf !== null) this.env.cancelFrame(this.raf)
    this.raf = null
    for (const track of this.list) {
      stopTrack(track)
      track.feed.frame?.close()
      track.feed.frame = null
    }
    for (const reader of this.readers.values()) reader.dispose()
  }

  private clockUs(): number {
    const s = this.options.clock()
    return Number.isFinite(s) ? Math.max(0, s * 1e6) : 0
  }

  // ---- decoders ------------------------------------------------------------------------------

  /** When a jump's restart should show its first frame, from the measured warm-up and pace. */
  private reach(track: Track, frames: number, toKey: number): number | null {
    const { stats } = this
    const warmUp = stats.warmUp[track.index]
    const pace = stats.pace[track.index]
    if (warmUp === null || pace === null || track.paced < PACE_NEEDED) return null
    const d = track.table.frameUs / 1e6
    const p = Math.max(pace, stats.feed ?? 0)
    const o = warmUp + Math.max(0, frames - 1) * p - (stats.clockStart ?? 0)
    if (o <= 0) return 0
    const a = 1 - p / d > 0 ? o / (1 - p / d) : Infinity
    const b = 1 - pace / d > 0 ? toKey + warmUp / (1 - pace / d) : Infinity
    return Math.min(a, b)
  }

  private restart(track: Track, key: number, c: number, frames: number, jump: boolean, toKey: number): void {
    stopTrack(track)
    if (track.shownRun === track.run) track.since = c
    const r = jump ? this.reach(track, frames, toKey) : null
    restartState(track, r !== null && r > SLOW_S, this.env.now())
    const run = track.run
    const decoder = new this.env.VideoDecoder!({
      output: (frame) => this.onOutput(track, decoder, run, frame),
      error: (error) => {
        if (track.decoder === decoder) this.fail(error)
      },
    })
    decoder.configure(track.config)
    track.decoder = decoder
    track.next = track.startKey = key
    track.sent = 0
    track.floor = -Infinity
    track.started = true
    this.stats.restarts += 1
  }

  private onOutput(track: Track, decoder: VideoDecoder, run: number, frame: VideoFrame): void {
    if (this.disposed || this.failure || track.decoder !== decoder || track.run !== run) return frame.close()
    const t = timeOf(frame)
    this.stats.decoded[track.index] += 1
    track.pending = track.pending.filter((p) => p > t + TOLERANCE_US)
    this.measureOutput(track, this.env.now())
    track.busy = track.pending.length > 0
    if (t <= track.floor) {
      this.stats.dropped += 1
      return frame.close()
    }
    const c = this.clockUs()
    if (t <= c + TOLERANCE_US) {
      track.ready = track.ready.filter((f) => {
        if (timeOf(f) > c + TOLERANCE_US) return true
        f.close()
        this.stats.dropped += 1
        return false
      })
    }
    track.ready.push(frame)
    this.wake()
  }

  /** The first output of a run measures the warm-up; later busy ones the decoder's pace. */
  private measureOutput(track: Track, now: number): void {
    const { stats } = this
    if (track.firstOut === null) {
      stats.warmUp[track.index] = lerp(stats.warmUp[track.index], (now - track.startedAt) / 1000, 0.5)
      track.firstOut = now
    } else if (track.busy && !this.opening && track.lastOut !== null) {
      track.paced = Math.min(PACE_KEPT, track.paced + 1)
      stats.pace[track.index] = lerp(stats.pace[track.index], (now - track.lastOut) / 1000, 1 / track.paced)
    }
    track.lastOut = now
  }

  /** Feeds every track, in step once the rate the decoders sustain is known. */
  private feedAll(c: number): void {
    const { list } = this
    const pacer = this.pacer!
    const now = this.env.now()
    const outputs = list.map((t) => t.firstOut).filter((t): t is number => t !== null)
    const firstOut = outputs.length ? Math.min(...outputs) : null
    const sent = list.map((t) => t.sent)
    const limits = pacer.limits(
      now,
      firstOut,
      sent,
      list.map((t) => t.firstOut !== null),
    )
    const decoding = { now: () => this.env.now(), Chunk: this.env.EncodedVideoChunk!, wake: this.wake }
    list.forEach((track, i) => pump(track, c, limits[i], decoding))
    pacer.fed(Math.max(...list.map((t) => t.sent)) - Math.max(...sent))
  }

  // ---- showing -------------------------------------------------------------------------------

  private present(c: number): void {
    const { list } = this
    const candidates = list.map((track) => {
      let best: VideoFrame | null = null
      for (const f of track.ready) if (timeOf(f) <= c + TOLERANCE_US && (!best || timeOf(f) > timeOf(best))) best = f
      return best
    })
    if (candidates.every((f) => !f)) return
    const J = Math.max(...candidates.map((f) => (f ? timeOf(f) : -Infinity)))
    const inStep = list.map((track, i) => {
      const f = candidates[i]
      return !!f && Math.abs(J - timeOf(f)) <= half(track)
    })
    const passed = list.map((track) => ended(track) || track.ready.some((f) => timeOf(f) > J + half(track)))
    if (!list.every((_, i) => inStep[i] || passed[i])) return
    if (!this.catchingUp(c, candidates)) return
    this.show(candidates, inStep)
  }

  /** Puts each track's candidate in its feed, closing the frames it passes over. */
  private show(candidates: (VideoFrame | null)[], inStep: boolean[]): void {
    const { list, stats } = this
    let apart = false
    for (const [i, track] of list.entries()) {
      const f = candidates[i]
      if (!f || !inStep[i]) {
        apart = true
        if (!f) continue
      }
      track.ready = track.ready.filter((r) => {
        if (r === f) return false
        if (timeOf(r) < timeOf(f)) {
          r.close()
          stats.dropped += 1
          return false
        }
        return true
      })
      const old = track.feed.frame
      if (old) {
        if (track.shownRun === track.run) track.floor = Math.max(track.floor, timeOf(old))
        old.close()
      }
      track.feed.frame = f
      track.feed.time = timeOf(f) / 1e6
      track.shownRun = track.run
    }
    this.pacer!.presented(this.env.now())
    stats.shown += 1
    if (apart) stats.apart += 1
    for (const track of list) for (const fn of [...track.feed.listeners]) fn()
    if (!this.isReady && list.every((track) => track.feed.frame)) {
      this.isReady = true
      this.resolveReady()
    }
  }

  /**
   * Catching tracks about to show their candidates: a lagging set waits for the feed's pace, and a
   * long enough catch-up offers a measurement of it. False when the set must not be shown yet.
   */
  private catchingUp(c: number, candidates: (VideoFrame | null)[]): boolean {
    let frames = 0
    let since: number | null = null
    let idle = 0
    let lagging = false
    this.list.forEach((track, i) => {
      const f = candidates[i]
      if (!track.catching || track.firstOut === null || !f) return
      const { table } = track
      frames = Math.max(frames, sampleAt(table, timeOf(f)) - track.startKey + 1)
      since = since === null ? track.firstOut : Math.min(since, track.firstOut)
      idle = Math.max(idle, track.idle)
      if (table.times[sampleAt(table, c)] - timeOf(f) > 1.5 * table.frameUs) lagging = true
    })
    const now = this.env.now()
    const pacer = this.pacer!
    if (lagging && pacer.holdsLagging(now)) return false
    if (frames > 0) pacer.offer(now, frames, since, idle, this.env.earlyFrames)
    return true
  }

  private shows(track: Track, c: number): boolean {
    const frame = track.feed.frame
    if (!frame) return false
    const w = sampleAt(track.table, c)
    return timeOf(frame) >= track.table.times[w] - TOLERANCE_US
  }

  private detectBehind(c: number): void {
    if (!this.isReady) return
    let total = 0
    let longest = 0
    for (const track of this.list) {
      const d = track.table.frameUs / 1e6
      longest = Math.max(longest, d)
      const frame = track.feed.frame
      const w = sampleAt(track.table, c)
      const lag = !frame
        ? Infinity
        : this.shows(track, c)
          ? 0
          : Math.max(0, (track.table.times[w] - timeOf(frame)) / 1e6)
      if (track.catching && lag <= 1.5 * d) track.catching = false
      total += track.catching ? (track.slow ? Infinity : Math.min(lag, Math.abs(c - track.since) / 1e6)) : lag
    }
    const next = this.behind ? total > 1.5 * longest : total > Math.max(JUMP_S, 3 * longest)
    if (next !== this.behind) {
      this.behind = next
      if (next) this.stats.stalls += 1
      this.options.onBehind(next)
    }
  }

  // ---- stepping ------------------------------------------------------------------------------

  /** How long the clock stands still after a start or a seek, learnt for the restarts' reach. */
  private measureClockStart(c: number, w: number, jump: boolean, isPlaying: boolean): void {
    if (!isPlaying || this.behind) {
      this.watch = null
      return
    }
    const wallMoved = this.lastClock === null ? 0 : (w - this.lastWall) * 1000
    if ((isPlaying && !this.wasPlaying) || (jump && Math.abs(c - (this.lastClock ?? c) - wallMoved) > JUMP_S * 1e6)) {
      this.watch = { clock: c, since: w, seen: w, seek: jump && this.wasPlaying }
      return
    }
    const watch = this.watch
    if (!watch) return
    if (Math.abs(c - watch.clock) <= TOLERANCE_US) {
      watch.seen = w
      return
    }
    const still = Math.min(0.25, (watch.seen - watch.since) / 1000)
    const { stats } = this
    if (watch.seek) {
      this.seekCount += 1
      stats.clockStart = lerp(stats.clockStart, still, Math.max(0.25, 1 / this.seekCount))
    } else if (this.seekCount === 0) {
      stats.clockStart = stats.clockStart === null ? still : Math.min(stats.clockStart, still)
    }
    this.watch = null
  }

  /** Restarts each track whose decoder cannot reach the clock's sample; true when one did. */
  private restartBehind(c: number, jump: boolean): boolean {
    let restarted = false
    for (const track of this.list) {
      const { table } = track
      const W = sampleAt(table, c)
      const K = table.keyBefore[W]
      if (!track.started || W < track.startKey || table.times[W] <= track.floor || K > track.next) {
        restarted = true
        let toKey = Infinity
        for (let i = W + 1; i < table.count; i++)
          if (table.keys[i]) {
            toKey = Math.max(0, (table.times[i] - c) / 1e6)
            break
          }
        this.restart(track, K, c, W - K + 1, jump, toKey)
      }
    }
    return restarted
  }

  private step(): boolean {
    const c = this.clockUs()
    const w = this.env.now()
    const isPlaying = this.options.playing()
    const lastClock = this.lastClock
    const jump = lastClock !== null && (c < lastClock - TOLERANCE_US || c > lastClock + JUMP_S * 1e6)
    this.measureClockStart(c, w, jump, isPlaying)
    if (this.firstClock === null) this.firstClock = c
    else if (this.opening && Math.abs(c - this.firstClock) > TOLERANCE_US) this.opening = false
    if (this.restartBehind(c, jump)) {
      this.pacer!.restarted()
      this.stats.feed = this.pacer!.feed
    }
    this.feedAll(c)
    readAhead(this.readers.values(), this.list)
    this.present(c)
    this.detectBehind(c)
    this.lastClock = c
    this.lastWall = w
    this.wasPlaying = isPlaying
    return isPlaying || this.behind || this.list.some((track) => !this.shows(track, c))
  }

  private tick = (): void => {
    this.raf = null
    if (this.disposed || this.failure) return
    let again = false
    const pacer = this.pacer!
    try {
      pacer.tickStarted(this.env.now())
      this.stats.feed = pacer.feed
      again = this.step()
    } catch (error) {
      this.fail(error)
      return
    }
    if (again) {
      this.wake()
      pacer.requested(this.env.now())
    }
  }
}
