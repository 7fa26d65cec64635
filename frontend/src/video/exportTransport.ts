// Sends an export's encoded samples to the native side. The encoder copies each chunk straight
// into the batch being filled (no copy of its own, no joining of parts); a batch goes once it
// holds 8 MiB or 256 frames, up to four unanswered at once, so the socket always has the next one
// queued, each naming where its bytes start among the export's, so that the native side puts
// them in place whatever order they come in. A batch's buffer is filled again once its answer
// came: a fresh one each time costs the page its zeroing and page faults, about as much as the
// sending itself.
import type { ExportFrame } from '../model/types'

const BATCH_BYTES = 8 * 1024 * 1024
const BATCH_FRAMES = 256
const SENDING = 4
const IN_FLIGHT_BYTES = 48 * 1024 * 1024

/** What the transport takes of an encoder's chunk. */
export type EncodedSample = Pick<EncodedVideoChunk, 'byteLength' | 'timestamp' | 'duration' | 'type' | 'copyTo'>

/** Sends one batch: its frames' list, their bytes end to end, and where those start in the export. */
export type AppendBatch = (id: string, frames: ExportFrame[], bytes: Uint8Array, at: number) => Promise<void>

interface Batch {
  frames: ExportFrame[]
  bytes: Uint8Array
  at: number
}

export class SampleBatcher {
  private buffer: Uint8Array | null = null
  private used = 0
  private frames: ExportFrame[] = []
  private sent = 0
  private readonly waiting: Batch[] = []
  private readonly spare: Uint8Array[] = []
  private sending = 0
  private idle: (() => void)[] = []
  /** Bytes of the batches sent or waiting to be, until their answers came. */
  inFlight = 0
  failure: unknown = null

  constructor(
    private readonly id: string,
    private readonly append: AppendBatch,
    private readonly woken: () => void = () => undefined,
  ) {}

  /** True while the unanswered batches hold 48 MiB or more: the encoder waits. */
  get full(): boolean {
    return this.inFlight >= IN_FLIGHT_BYTES
  }

  /** Copies the chunk's bytes into the batch; `duration` stands in for a chunk without one. */
  add(chunk: EncodedSample, duration: number): void {
    const size = chunk.byteLength
    if (this.buffer && this.used + size > this.buffer.length) this.send()
    this.buffer ??= (size <= BATCH_BYTES && this.spare.pop()) || new Uint8Array(Math.max(BATCH_BYTES, size))
    chunk.copyTo(this.buffer.subarray(this.used, this.used + size))
    this.used += size
    this.frames.push([size, chunk.timestamp, chunk.duration ?? duration, chunk.type === 'key' ? 1 : 0])
    if (this.used >= BATCH_BYTES || this.frames.length >= BATCH_FRAMES) this.send()
  }

  /** Sends the batch being filled. */
  send(): void {
    if (!this.frames.length || !this.buffer) return
    this.waiting.push({ frames: this.frames, bytes: this.buffer.subarray(0, this.used), at: this.sent })
    this.sent += this.used
    this.inFlight += this.used
    this.buffer = null
    this.frames = []
    this.used = 0
    this.pump()
  }

  /** Resolves once every batch was answered; raises the first failure. */
  async settled(): Promise<void> {
    this.send()
    if (this.sending || this.waiting.length) await new Promise<void>((resolve) => this.idle.push(resolve))
    if (this.failure) throw this.failure
  }

  // After a failure nothing more is sent: the export is over.
  private pump(): void {
    if (this.failure) for (const batch of this.waiting.splice(0)) this.inFlight -= batch.bytes.length
    while (this.sending < SENDING && this.waiting.length) {
      const batch = this.waiting.shift()!
      this.sending += 1
      this.append(this.id, batch.frames, batch.bytes, batch.at).then(
        () => this.answered(batch),
        (error: unknown) => {
          this.failure ??= error
          this.answered(batch)
        },
      )
    }
    if (!this.sending && !this.waiting.length) for (const resolve of this.idle.splice(0)) resolve()
  }

  private answered(batch: Batch): void {
    this.sending -= 1
    this.inFlight -= batch.bytes.length
    const whole = batch.bytes.buffer
    if (whole.byteLength === BATCH_BYTES) this.spare.push(new Uint8Array(whole))
    this.pump()
    this.woken()
  }
}
