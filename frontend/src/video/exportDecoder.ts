// The lens tracks of an export decoded in order, a few frames ahead of the encoder, with the
// bytes read ahead through the track's range reader.
import type { DecodingTrack } from './lensDecoder'
import { decoderConfig } from './lensDecoder'
import type { RangeBlockReader, TrackSampleTable } from './sampleTable'

const DECODER_QUEUE = 3
const DECODED_AHEAD = 4
const READ_AHEAD_BYTES = 24 * 1024 * 1024
const WAIT_MS = 50

/** A waiter woken by callbacks, or after 50 ms at most. */
export class Wakeable {
  private wakers: (() => void)[] = []
  wake = () => {
    const list = this.wakers
    this.wakers = []
    for (const fn of list) fn()
  }
  wait(): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, WAIT_MS)
      function done() {
        clearTimeout(timer)
        resolve()
      }
      this.wakers.push(done)
    })
  }
}

export class ExportDecoder {
  private readonly decoder: VideoDecoder
  private readonly frames: VideoFrame[] = []
  private readonly signal = new Wakeable()
  private next = 0
  finished = false
  failure: unknown = null

  constructor(
    readonly table: TrackSampleTable,
    track: DecodingTrack,
    private readonly reader: RangeBlockReader,
    private readonly stopped: () => unknown,
  ) {
    this.decoder = new VideoDecoder({
      output: (frame) => {
        if (this.stopped()) return frame.close()
        this.frames.push(frame)
        this.signal.wake()
      },
      error: (error) => {
        this.failure ??= error
        this.signal.wake()
      },
    })
    this.decoder.addEventListener('dequeue', this.signal.wake)
    this.decoder.configure(decoderConfig(track))
  }

  wake = () => this.signal.wake()

  get nextOffset(): number {
    return this.next < this.table.count ? this.table.offsets[this.next] : Infinity
  }

  async run(): Promise<void> {
    const { table } = this
    while (this.next < table.count && !this.stopped() && !this.failure) {
      if (
        this.decoder.decodeQueueSize >= DECODER_QUEUE ||
        this.frames.length + this.decoder.decodeQueueSize >= DECODED_AHEAD
      ) {
        await this.signal.wait()
        continue
      }
      const i = this.next
      this.reader.want(table.offsets[i], READ_AHEAD_BYTES)
      const bytes = this.reader.read(table.offsets[i], table.sizes[i])
      if (!bytes) {
        await this.signal.wait()
        continue
      }
      this.decoder.decode(
        new EncodedVideoChunk({
          type: table.keys[i] ? 'key' : 'delta',
          timestamp: table.times[i],
          duration: table.durations[i],
          data: bytes,
        }),
      )
      this.next += 1
    }
    if (!this.stopped() && !this.failure) await this.decoder.flush().catch((error) => (this.failure ??= error))
    this.finished = true
    this.signal.wake()
  }

  /** The next decoded frame, or null once every frame was taken. */
  async take(): Promise<VideoFrame | null> {
    for (;;) {
      const stop = this.stopped()
      if (stop) throw stop
      if (this.failure) throw this.failure
      const frame = this.frames.shift()
      if (frame) {
        this.signal.wake()
        return frame
      }
      if (this.finished) return null
      await this.signal.wait()
    }
  }

  dispose(): void {
    for (const frame of this.frames.splice(0)) frame.close()
    if (this.decoder.state !== 'closed') this.decoder.close()
  }
}
