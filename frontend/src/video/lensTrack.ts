// One lens track while it plays: its decoder and the samples sent to it, the decoded frames
// waiting to be shown, its frame feed, and what the pacing learns of its decoder's speed.
import type { FrameFeed } from './liveTexture'
import { RangeBlockReader, TOLERANCE_US, type TrackSampleTable } from './sampleTable'

const FRAMES_AHEAD = 3
const MAX_PENDING = 8
const MAX_QUEUE = 2
const READ_AHEAD_S = 0.5

export const timeOf = (frame: VideoFrame) => frame.timestamp

export interface Track {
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

/** A track before its first decoder starts, showing nothing yet. */
export function newTrack(
  index: number,
  table: TrackSampleTable,
  config: VideoDecoderConfig,
  reader: RangeBlockReader,
  playing: () => boolean,
): Track {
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
  return {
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
  }
}

/** Closes the track's decoder and its waiting frames; nothing at or before them shows after. */
export function stopTrack(track: Track): void {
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

export const half = (track: Track) => track.table.frameUs / 2
export const ended = (track: Track) =>
  track.next >= track.table.count && track.pending.length === 0 && track.ready.length === 0

/**
 * Sends the decoder up to `limit` samples whose bytes are here, a few frames ahead of the clock
 * `c` at most, and flushes it after the last sample. `wake` runs when the flush is done.
 */
export function pump(
  track: Track,
  c: number,
  limit: number,
  decoding: { now: () => number; Chunk: typeof EncodedVideoChunk; wake: () => void },
): void {
  const d = track.decoder
  if (!d || d.state !== 'configured') return
  const { table } = track
  const now = decoding.now()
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
      new decoding.Chunk({
        type: table.keys[i] ? 'key' : 'delta',
        timestamp: t,
        duration: table.durations[i],
        data: bytes,
      }),
    )
    track.pending.push(t)
    track.next += 1
    track.sent += 1
    sentNow += 1
    if (later) ahead += 1
  }
  if (track.next >= table.count && !track.flushing) flush(track, d, decoding.wake)
}

function flush(track: Track, d: VideoDecoder, wake: () => void): void {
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

/** Asks each reader for the bytes of the next half second of the tracks it serves. */
export function readAhead(readers: Iterable<RangeBlockReader>, list: readonly Track[]): void {
  for (const reader of readers) {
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

/** A new run's state: catching up from its key sample, its outputs not yet measured. */
export function restartState(track: Track, slow: boolean, now: number): void {
  track.catching = true
  track.slow = slow
  track.startedAt = now
  track.lastOut = null
  track.firstOut = null
  track.busy = false
  track.idle = 0
  track.idleSince = null
  track.run += 1
}
