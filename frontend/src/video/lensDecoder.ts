// Lens tracks decoded in the page: one video decoder per lens fed by range requests, kept on the
// clock's time, with the decoded frames handed to the stitcher through frame feeds.
import { base64ToBytes } from '../backend/base64'
import type { FrameFeed } from './liveTexture'
import { FeedPacer } from './feedPacing'
import {
  parseSampleTable,
  RangeBlockReader,
  sampleAt,
  TOLERANCE_US,
  type FetchLike,
  type TrackSampleTable,
} from './sampleTable'

export interface DecodingTrack {
  codec: string
  description: string
  width: number
  height: number
  sampleCount: number
  samples: string
  dataUrl: string
  dataSize: number
}

export interface DecoderEnvironment {
  VideoDecoder?: typeof VideoDecoder
  EncodedVideoChunk?: typeof EncodedVideoChunk
  fetch: FetchLike
  requestFrame: (cb: () => void) => number
  cancelFrame: (id: number) => void
  now: () => number
  earlyFrames: boolean
}

export function browserEnvironment(): DecoderEnvironment {
  return {
    VideoDecoder: typeof VideoDecoder === 'function' ? VideoDecoder : undefined,
    EncodedVideoChunk: typeof EncodedVideoChunk === 'function' ? EncodedVideoChunk : undefined,
    fetch: (url, init) => fetch(url, init),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    now: () => performance.now(),
    earlyFrames: /\bWindows\b/.test(typeof navigator === 'undefined' ? '' : navigator.userAgent),
  }
}

export const CANT_DECODE = 'This computer can’t decode the camera’s video here.'
export const FRAMES_UNREADABLE = 'This camera recording’s frames can’t be read.'
const DECODE_FAILED = 'The video could not be decoded.'

const READ_AHEAD_S = 0.5
const FRAMES_AHEAD = 3
const MAX_PENDING = 8
const MAX_QUEUE = 2
const JUMP_S = 0.25
const PACE_KEPT = 32
const PACE_NEEDED = 8
const SLOW_S = 0.25 * 1.5

export function decoderConfig(track: DecodingTrack): VideoDecoderConfig {
  return {
    codec: track.codec,
    description: base64ToBytes(track.description),
    codedWidth: track.width,
    codedHeight: track.height,
    optimizeForLatency: true,
  }
}

export async function canDecodeTracks(
  tracks: DecodingTrack[] | null | undefined,
  env = browserEnvironment(),
): Promise<boolean> {
  try {
    if (!env.VideoDecoder || !env.EncodedVideoChunk || !tracks?.length) return false
    for (const track of tracks) {
      const support = await env.VideoDecoder.isConfigSupported(decoderConfig(track))
      if (!support.supported) return false
    }
    return true
  } catch {
    return false
  }
}

const lerp = (a: number | null, b: number, t: number) => (a === null ? b : a + (b - a) * t)
const timeOf = (frame: VideoFrame) => frame.timestamp

interface Track {
  index: number
  table: TrackSampleTable
  config: VideoDecoderConfig
  reader: RangeBlockReader
  feed: FrameFeed & { listeners: Set<() => void> }
  ready: VideoFrame[]
  next: number
  startKey: number
  floor: number
  since: number
  catching: boolean
  slow: boolean
  paced: number
  startedAt: number
  lastOut: number | null
  firstOut: number | null
  busy: boolean
  idle: number
  idleSince: number | null
  decoder: VideoDecoder | null
  pending: number[]
  flushing: boolean
  run: number
  shownRun: number
  started: boolean
  /** Samples sent to the decoder in this run. */
  sent: number
}

export interface LensDecoderStats {
  shown: number
  apart: number
  dropped: number
  decoded: number[]
  restarts: number
  stalls: number
  warmUp: (number | null)[]
  pace: (number | null)[]
  feed: number | null
  clockStart: number | null
}

export interface LensDecoder {
  feeds: FrameFeed[]
  ready: Promise<void>
  failed: Promise<never>
  wake(): void
  caughtUp(): boolean
  stats: LensDecoderStats
  dispose(): void
}

export interface LensDecoderOptions {
  tracks: DecodingTrack[]
  clock: () => number
  playing: () => boolean
  onBehind: (behind: boolean) => void
  environment?: DecoderEnvironment
}

export function createLensDecoder({ tracks, clock, playing, onBehind, environment }: LensDecoderOptions): LensDecoder {
  const env = environment ?? browserEnvironment()
  let resolveReady!: () => void
  let rejectReady!: (e: unknown) => void
  let rejectFailed!: (e: unknown) => void
  const ready = new Promise<void>((res, rej) => ((resolveReady = res), (rejectReady = rej)))
  const failed = new Promise<never>((_, rej) => (rejectFailed = rej))
  ready.catch(() => undefined)
  failed.catch(() => undefined)

  const stats: LensDecoderStats = {
    shown: 0,
    apart: 0,
    dropped: 0,
    decoded: tracks.map(() => 0),
    restarts: 0,
    stalls: 0,
    warmUp: tracks.map(() => null),
    pace: tracks.map(() => null),
    feed: null,
    clockStart: null,
  }
  let disposed = false
  let failure: unknown = null
  let isReady = false
  let behind = false
  let raf: number | null = null
  let lastClock: number | null = null
  let lastWall = 0
  let firstClock: number | null = null
  let opening = true
  let wasPlaying = false
  let watch: { clock: number; since: number; seen: number; seek: boolean } | null = null
  let seekCount = 0

  const fail = (error: unknown) => {
    if (failure || disposed) return
    failure = error instanceof Error ? error : new Error(typeof error === 'string' && error ? error : DECODE_FAILED)
    if (!(failure as Error).message) failure = new Error(DECODE_FAILED)
    rejectReady(failure)
    rejectFailed(failure)
    stopAll()
  }

  const Decoder = env.VideoDecoder
  const Chunk = env.EncodedVideoChunk
  const list: Track[] = []
  const readers = new Map<string, RangeBlockReader>()

  if (!Decoder || !Chunk) {
    fail(new Error(CANT_DECODE))
    return api()
  }
  for (const [index, t] of tracks.entries()) {
    const table = parseSampleTable(t.samples, t.sampleCount)
    if (!table) {
      fail(new Error(FRAMES_UNREADABLE))
      return api()
    }
    let reader = readers.get(t.dataUrl)
    if (!reader) {
      reader = new RangeBlockReader(t.dataUrl, t.dataSize, env.fetch, () => wake(), fail)
      readers.set(t.dataUrl, reader)
    }
    const listeners = new Set<() => void>()
    const feed = {
      frame: null as VideoFrame | null,
      time: 0,
      listeners,
      subscribe(fn: () => void) {
        listeners.add(fn)
        return () => listeners.delete(fn)
      },
      playing: () => playing(),
    }
    let config: VideoDecoderConfig
    try {
      config = decoderConfig(t)
    } catch {
      fail(new Error(FRAMES_UNREADABLE))
      return api()
    }
    list.push({
      index,
      table,
      config,
      reader,
      feed,
      ready: [],
      next: 0,
      startKey: 0,
      floor: -Infinity,
      since: 0,
      catching: false,
      slow: false,
      paced: 0,
      startedAt: 0,
      lastOut: null,
      firstOut: null,
      busy: false,
      idle: 0,
      idleSince: null,
      decoder: null,
      pending: [],
      flushing: false,
      run: 0,
      shownRun: -1,
      started: false,
      sent: 0,
    })
  }

  const pacer = new FeedPacer(Math.min(...list.map((t) => t.table.frameUs)) / 1e6)

  function stopTrack(track: Track): void {
    const d = track.decoder
    track.decoder = null
    if (d && d.state !== 'closed') {
      try {
        d.close()
      } catch {
        // already closed by an error
      }
    }
    track.pending = []
    track.flushing = false
    for (const f of track.ready) {
      track.floor = Math.max(track.floor, timeOf(f))
      f.close()
    }
    track.ready = []
  }

  function stopAll(): void {
    if (raf !== null) env.cancelFrame(raf)
    raf = null
    for (const track of list) {
      stopTrack(track)
      track.feed.frame?.close()
      track.feed.frame = null
    }
    for (const reader of readers.values()) reader.dispose()
  }

  function reach(track: Track, frames: number, toKey: number): number | null {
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

  function restart(track: Track, key: number, c: number, frames: number, jump: boolean, toKey: number): void {
    stopTrack(track)
    if (track.shownRun === track.run) track.since = c
    const r = jump ? reach(track, frames, toKey) : null
    track.catching = true
    track.slow = r !== null && r > SLOW_S
    track.startedAt = env.now()
    track.lastOut = null
    track.firstOut = null
    track.busy = false
    track.idle = 0
    track.idleSince = null
    track.run += 1
    const run = track.run
    const decoder = new Decoder!({
      output: (frame) => onOutput(track, decoder, run, frame),
      error: (error) => {
        if (track.decoder === decoder) fail(error)
      },
    })
    decoder.configure(track.config)
    track.decoder = decoder
    track.next = track.startKey = key
    track.sent = 0
    track.floor = -Infinity
    track.started = true
    stats.restarts += 1
  }

  function onOutput(track: Track, decoder: VideoDecoder, run: number, frame: VideoFrame): void {
    if (disposed || failure || track.decoder !== decoder || track.run !== run) return frame.close()
    const t = timeOf(frame)
    stats.decoded[track.index] += 1
    track.pending = track.pending.filter((p) => p > t + TOLERANCE_US)
    const now = env.now()
    if (track.firstOut === null) {
      stats.warmUp[track.index] = lerp(stats.warmUp[track.index], (now - track.startedAt) / 1000, 0.5)
      track.firstOut = now
    } else if (track.busy && !opening && track.lastOut !== null) {
      track.paced = Math.min(PACE_KEPT, track.paced + 1)
      stats.pace[track.index] = lerp(stats.pace[track.index], (now - track.lastOut) / 1000, 1 / track.paced)
    }
    track.lastOut = now
    track.busy = track.pending.length > 0
    if (t <= track.floor) {
      stats.dropped += 1
      return frame.close()
    }
    const c = clockUs()
    if (t <= c + TOLERANCE_US) {
      track.ready = track.ready.filter((f) => {
        if (timeOf(f) > c + TOLERANCE_US) return true
        f.close()
        stats.dropped += 1
        return false
      })
    }
    track.ready.push(frame)
    wake()
  }

  function pump(track: Track, c: number, limit: number): void {
    const d = track.decoder
    if (!d || d.state !== 'configured') return
    const { table } = track
    const now = env.now()
    const bytesHere =
      track.next < table.count && track.reader.read(table.offsets[track.next], table.sizes[track.next]) !== null
    if (track.idleSince !== null && (bytesHere || track.next >= table.count)) {
      track.idle += now - track.idleSince
      track.idleSince = null
    }
    let ahead = track.ready.length + track.pending.filter((p) => p > c + TOLERANCE_US).length
    let sentNow = 0
    while (
      sentNow < limit &&
      track.next < table.count &&
      track.pending.length < MAX_PENDING &&
      d.decodeQueueSize < MAX_QUEUE
    ) {
      const i = track.next
      const t = table.times[i]
      const later = t > c + TOLERANCE_US
      if (later && ahead >= FRAMES_AHEAD) break
      const bytes = track.reader.read(table.offsets[i], table.sizes[i])
      if (!bytes) {
        if (track.firstOut !== null && track.idleSince === null) track.idleSince = now
        break
      }
      d.decode(
        new Chunk!({ type: table.keys[i] ? 'key' : 'delta', timestamp: t, duration: table.durations[i], data: bytes }),
      )
      track.pending.push(t)
      track.next += 1
      track.sent += 1
      sentNow += 1
      if (later) ahead += 1
    }
    if (track.next >= table.count && !track.flushing) {
      track.flushing = true
      d.flush().then(
        () => {
          if (track.decoder !== d) return
          track.pending = []
          wake()
        },
        () => undefined,
      )
    }
  }

  /** Feeds every track, in step once the rate the decoders sustain is known. */
  function feedAll(c: number): void {
    const now = env.now()
    const outputs = list.map((t) => t.firstOut).filter((t): t is number => t !== null)
    const firstOut = outputs.length ? Math.min(...outputs) : null
    const sent = list.map((t) => t.sent)
    const limits = pacer.limits(
      now,
      firstOut,
      sent,
      list.map((t) => t.firstOut !== null),
    )
    list.forEach((track, i) => pump(track, c, limits[i]))
    pacer.fed(Math.max(...list.map((t) => t.sent)) - Math.max(...sent))
  }

  function readAhead(): void {
    for (const reader of readers.values()) {
      let from = Infinity
      let to = 0
      for (const track of list) {
        if (track.reader !== reader || track.next >= track.table.count) continue
        const { table } = track
        const span = Math.ceil((READ_AHEAD_S * 1e6) / table.frameUs)
        from = Math.min(from, table.offsets[track.next])
        for (let i = track.next; i < Math.min(table.count, track.next + span); i++)
          to = Math.max(to, table.offsets[i] + table.sizes[i])
      }
      if (from === Infinity) continue
      reader.forget(from)
      reader.want(from, to - from)
    }
  }

  const half = (track: Track) => track.table.frameUs / 2
  const ended = (track: Track) =>
    track.next >= track.table.count && track.pending.length === 0 && track.ready.length === 0

  function present(c: number): void {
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
    if (!catchingUp(c, candidates)) return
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
    pacer.presented(env.now())
    stats.shown += 1
    if (apart) stats.apart += 1
    for (const track of list) for (const fn of [...track.feed.listeners]) fn()
    if (!isReady && list.every((track) => track.feed.frame)) {
      isReady = true
      resolveReady()
    }
  }

  /**
   * Catching tracks about to show their candidates: a lagging set waits for the feed's pace, and a
   * long enough catch-up offers a measurement of it. False when the set must not be shown yet.
   */
  function catchingUp(c: number, candidates: (VideoFrame | null)[]): boolean {
    let frames = 0
    let since: number | null = null
    let idle = 0
    let lagging = false
    list.forEach((track, i) => {
      const f = candidates[i]
      if (!track.catching || track.firstOut === null || !f) return
      const { table } = track
      frames = Math.max(frames, sampleAt(table, timeOf(f)) - track.startKey + 1)
      since = since === null ? track.firstOut : Math.min(since, track.firstOut)
      idle = Math.max(idle, track.idle)
      if (table.times[sampleAt(table, c)] - timeOf(f) > 1.5 * table.frameUs) lagging = true
    })
    const now = env.now()
    if (lagging && pacer.holdsLagging(now)) return false
    if (frames > 0) pacer.offer(now, frames, since, idle, env.earlyFrames)
    return true
  }

  function shows(track: Track, c: number): boolean {
    const frame = track.feed.frame
    if (!frame) return false
    const w = sampleAt(track.table, c)
    return timeOf(frame) >= track.table.times[w] - TOLERANCE_US
  }

  function detectBehind(c: number): void {
    if (!isReady) return
    let total = 0
    let longest = 0
    for (const track of list) {
      const d = track.table.frameUs / 1e6
      longest = Math.max(longest, d)
      const frame = track.feed.frame
      const w = sampleAt(track.table, c)
      const lag = !frame ? Infinity : shows(track, c) ? 0 : Math.max(0, (track.table.times[w] - timeOf(frame)) / 1e6)
      if (track.catching && lag <= 1.5 * d) track.catching = false
      total += track.catching ? (track.slow ? Infinity : Math.min(lag, Math.abs(c - track.since) / 1e6)) : lag
    }
    const next = behind ? total > 1.5 * longest : total > Math.max(JUMP_S, 3 * longest)
    if (next !== behind) {
      behind = next
      if (behind) stats.stalls += 1
      onBehind(behind)
    }
  }

  function clockUs(): number {
    const s = clock()
    return Number.isFinite(s) ? Math.max(0, s * 1e6) : 0
  }

  function measureClockStart(c: number, w: number, jump: boolean, isPlaying: boolean): void {
    if (!isPlaying || behind) {
      watch = null
      return
    }
    const wallMoved = lastClock === null ? 0 : (w - lastWall) * 1000
    if ((isPlaying && !wasPlaying) || (jump && Math.abs(c - (lastClock ?? c) - wallMoved) > JUMP_S * 1e6)) {
      watch = { clock: c, since: w, seen: w, seek: jump && wasPlaying }
      return
    }
    if (!watch) return
    if (Math.abs(c - watch.clock) <= TOLERANCE_US) {
      watch.seen = w
      return
    }
    const still = Math.min(0.25, (watch.seen - watch.since) / 1000)
    if (watch.seek) {
      seekCount += 1
      stats.clockStart = lerp(stats.clockStart, still, Math.max(0.25, 1 / seekCount))
    } else if (seekCount === 0) {
      stats.clockStart = stats.clockStart === null ? still : Math.min(stats.clockStart, still)
    }
    watch = null
  }

  function step(): boolean {
    const c = clockUs()
    const w = env.now()
    const isPlaying = playing()
    const jump = lastClock !== null && (c < lastClock - TOLERANCE_US || c > lastClock + JUMP_S * 1e6)
    measureClockStart(c, w, jump, isPlaying)
    if (firstClock === null) firstClock = c
    else if (opening && Math.abs(c - firstClock) > TOLERANCE_US) opening = false
    let restarted = false
    for (const track of list) {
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
        restart(track, K, c, W - K + 1, jump, toKey)
      }
    }
    if (restarted) {
      pacer.restarted()
      stats.feed = pacer.feed
    }
    feedAll(c)
    readAhead()
    present(c)
    detectBehind(c)
    lastClock = c
    lastWall = w
    wasPlaying = isPlaying
    return isPlaying || behind || list.some((track) => !shows(track, c))
  }

  function tick(): void {
    raf = null
    if (disposed || failure) return
    let again = false
    try {
      pacer.tickStarted(env.now())
      stats.feed = pacer.feed
      again = step()
    } catch (error) {
      fail(error)
      return
    }
    if (again) {
      wake()
      pacer.requested(env.now())
    }
  }

  function wake(): void {
    if (raf !== null || disposed || failure) return
    raf = env.requestFrame(tick)
  }

  function api(): LensDecoder {
    return {
      feeds: list.map((t) => t.feed),
      ready,
      failed,
      wake,
      stats,
      caughtUp() {
        if (disposed || failure) return true
        if (!isReady) return false
        const c = clockUs()
        return list.every((track) => shows(track, c))
      },
      dispose() {
        if (disposed) return
        disposed = true
        stopAll()
      },
    }
  }

  wake()
  return api()
}
