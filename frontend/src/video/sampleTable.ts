// The packed per-sample table of a lens track and the byte blocks its samples are read from.
import { base64ToBytes } from '../backend/base64'

export const TOLERANCE_US = 2

export interface TrackSampleTable {
  count: number
  offsets: Float64Array
  times: Float64Array
  sizes: Uint32Array
  durations: Uint32Array
  keys: Uint8Array
  /** Index of the last key sample at or before each sample. */
  keyBefore: Int32Array
  /** Sample indices in time order (ties by index). */
  order: Int32Array
  /** Mean sample duration in µs. */
  frameUs: number
}

export function parseSampleTable(samples: string, sampleCount: number): TrackSampleTable | null {
  if (!Number.isInteger(sampleCount) || sampleCount <= 0 || typeof samples !== 'string') return null
  let bytes: Uint8Array
  try {
    bytes = base64ToBytes(samples)
  } catch {
    return null
  }
  const n = sampleCount
  if (bytes.length !== 25 * n) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const offsets = new Float64Array(n)
  const times = new Float64Array(n)
  const sizes = new Uint32Array(n)
  const durations = new Uint32Array(n)
  const keys = new Uint8Array(n)
  for (let i = 0; i < n; i++) {
    offsets[i] = view.getFloat64(8 * i, true)
    times[i] = view.getFloat64(8 * n + 8 * i, true)
    sizes[i] = view.getUint32(16 * n + 4 * i, true)
    durations[i] = view.getUint32(20 * n + 4 * i, true)
    keys[i] = bytes[24 * n + i] & 1
  }
  if (!keys[0]) return null
  const keyBefore = new Int32Array(n)
  let total = 0
  for (let i = 0, last = 0; i < n; i++) {
    if (keys[i]) last = i
    keyBefore[i] = last
    total += durations[i]
  }
  const order = Int32Array.from({ length: n }, (_, i) => i).sort((a, b) => times[a] - times[b] || a - b)
  return {
    count: n,
    offsets,
    times,
    sizes,
    durations,
    keys,
    keyBefore,
    order,
    frameUs: total > 0 ? total / n : 1e6 / 30,
  }
}

/** The sample shown at time t (µs): the latest at or before it, else the first in time. */
export function sampleAt(table: TrackSampleTable, t: number): number {
  const { order, times } = table
  let lo = 0
  let hi = order.length - 1
  let found = -1
  while (lo <= hi) {
    const mid = (lo + hi) >> 1
    if (times[order[mid]] <= t + TOLERANCE_US) {
      found = mid
      lo = mid + 1
    } else hi = mid - 1
  }
  return order[found < 0 ? 0 : found]
}

export const BLOCK_SIZE = 4 * 1024 * 1024
const MAX_LOADING = 3

export type FetchLike = (
  url: string,
  init: { headers: Record<string, string>; signal: AbortSignal },
) => Promise<Response>

/** Bytes of one file fetched in 4 MiB blocks by range requests, at most three at a time. */
export class RangeBlockReader {
  readonly blocks = new Map<number, Uint8Array>()
  readonly loading = new Map<number, AbortController>()
  disposed = false

  constructor(
    readonly url: string,
    readonly size: number,
    private readonly fetcher: FetchLike,
    private readonly landed: () => void,
    private readonly failed: (error: unknown) => void,
  ) {}

  get busy(): boolean {
    return this.loading.size > 0
  }

  get blockCount(): number {
    return this.blocks.size
  }

  private load(b: number): void {
    if (this.disposed || this.blocks.has(b) || this.loading.has(b) || this.loading.size >= MAX_LOADING) return
    const first = b * BLOCK_SIZE
    const last = Math.min(this.size, (b + 1) * BLOCK_SIZE) - 1
    if (last < first) return
    const abort = new AbortController()
    this.loading.set(b, abort)
    const current = () => this.loading.get(b) === abort && !this.disposed
    this.fetcher(this.url, { headers: { Range: `bytes=${first}-${last}` }, signal: abort.signal })
      .then(async (response) => {
        if (!response.ok) throw new Error(`The video’s data could not be read (${response.status}).`)
        const body = new Uint8Array(await response.arrayBuffer())
        if (body.length !== last - first + 1) throw new Error('The video’s data could not be read (short read).')
        if (!current()) return
        this.loading.delete(b)
        this.blocks.set(b, body)
        this.landed()
      })
      .catch((error) => {
        if (!current() || abort.signal.aborted) return
        this.loading.delete(b)
        this.failed(error)
      })
  }

  /** Loads the blocks of a range while fewer than three load. */
  want(offset: number, length: number): void {
    if (length <= 0) return
    const end = Math.min(this.size, offset + length)
    for (let b = Math.floor(offset / BLOCK_SIZE); b * BLOCK_SIZE < end; b++) this.load(b)
  }

  /** The bytes of a range, or null after starting the loads of its missing blocks. */
  read(offset: number, length: number): Uint8Array | null {
    const firstBlock = Math.floor(offset / BLOCK_SIZE)
    const lastBlock = Math.floor((offset + length - 1) / BLOCK_SIZE)
    let missing = false
    for (let b = firstBlock; b <= lastBlock; b++) if (!this.blocks.has(b)) missing = true
    if (missing) {
      for (let b = firstBlock; b <= lastBlock; b++) this.load(b)
      return null
    }
    if (firstBlock === lastBlock) {
      const start = offset - firstBlock * BLOCK_SIZE
      return this.blocks.get(firstBlock)!.subarray(start, start + length)
    }
    const out = new Uint8Array(length)
    let written = 0
    for (let b = firstBlock; b <= lastBlock; b++) {
      const block = this.blocks.get(b)!
      const from = Math.max(0, offset - b * BLOCK_SIZE)
      const to = Math.min(block.length, offset + length - b * BLOCK_SIZE)
      out.set(block.subarray(from, to), written)
      written += to - from
    }
    return out
  }

  /** Drops blocks that end at or before the offset. */
  forget(offset: number): void {
    for (const b of [...this.blocks.keys()]) if ((b + 1) * BLOCK_SIZE <= offset) this.blocks.delete(b)
  }

  dispose(): void {
    this.disposed = true
    for (const abort of this.loading.values()) abort.abort()
    this.loading.clear()
    this.blocks.clear()
  }
}
