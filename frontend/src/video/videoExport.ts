// Stitched export of a two-lens recording: the lens tracks are decoded in the page, each frame is
// stitched on the graphics processor with the playback program, encoded by the web view and sent
// to the native side in batches (exportTransport), through the desktop window's own route or a
// socket (videoExportWindow, videoExportSocket), which writes the MP4 with the recording's sound.
import { bytesToBase64 } from '../backend/base64'
import type { VideoSession } from '../model/types'
import { buildLenses, type LensDraw, type VideoCalibration } from './calibration'
import { ExportDecoder, Wakeable } from './exportDecoder'
import { ExportRenderer } from './exportRenderer'
import type { DecodingTrack } from './lensDecoder'
import type { MotionSettings, MotionTrack } from './motion'
import { parseSampleTable, RangeBlockReader, type TrackSampleTable } from './sampleTable'
import { SampleBatcher } from './exportTransport'
import { openExportSender, type ExportSender } from './videoExportWindow'

export interface ExportSize {
  id: string
  label: string
  width: number
  height: number
  codec: string
  container: 'avc1' | 'hvc1'
  codecName: string
  bitrate: number
  hardwareAcceleration?: HardwareAcceleration
}

const PRESETS = [
  {
    id: '4k',
    label: '4K',
    width: 3840,
    height: 1920,
    base: 50_000_000,
    codecs: [
      ['avc1.640033', 'avc1', 'H.264'],
      ['hvc1.1.6.L153.B0', 'hvc1', 'HEVC'],
    ],
  },
  {
    id: '5.7k',
    label: '5.7K',
    width: 5760,
    height: 2880,
    base: 80_000_000,
    codecs: [['hvc1.1.6.L180.B0', 'hvc1', 'HEVC']],
  },
  {
    id: '8k',
    label: '8K',
    width: 7680,
    height: 3840,
    base: 120_000_000,
    codecs: [['hvc1.1.6.L180.B0', 'hvc1', 'HEVC']],
  },
] as const

const ENCODER_QUEUE = 3

export const STOPPED = 'The export was stopped.'

interface Tracked {
  tracks?: DecodingTrack[]
  audioUrl?: string | null
}

const decodingTracks = (session: VideoSession): DecodingTrack[] =>
  (session.decoding as Tracked | null | undefined)?.tracks ?? []
const onWindows = () => typeof navigator !== 'undefined' && /\bWindows\b/.test(navigator.userAgent)

export function exportable(session: VideoSession | null): boolean {
  return (
    !!session && session.projection === 'dualFisheye' && !!session.calibration && decodingTracks(session).length > 0
  )
}

export function encoderConfig(size: ExportSize, framerate: number): VideoEncoderConfig {
  return {
    codec: size.codec,
    width: size.width,
    height: size.height,
    bitrate: size.bitrate,
    framerate,
    latencyMode: 'quality',
    ...(size.hardwareAcceleration ? { hardwareAcceleration: size.hardwareAcceleration } : {}),
    ...(size.container === 'avc1' ? { avc: { format: 'avc' } } : { hevc: { format: 'hevc' } }),
  } as VideoEncoderConfig
}

type SupportCheck = (config: VideoEncoderConfig) => Promise<boolean>

const browserSupport: SupportCheck = async (config) => {
  if (typeof VideoEncoder !== 'function') return false
  try {
    return !!(await VideoEncoder.isConfigSupported(config)).supported
  } catch {
    return false
  }
}

/** The sizes this computer can encode the recording at, largest first. */
export async function exportSizes(
  session: VideoSession | null,
  supported: SupportCheck = browserSupport,
  windows = onWindows(),
): Promise<ExportSize[]> {
  if (!session || !exportable(session) || (supported === browserSupport && typeof VideoEncoder !== 'function'))
    return []
  const tracks = decodingTracks(session)
  const rate = session.frameRate && session.frameRate > 0 ? session.frameRate : 30
  const factor = Math.min(2, Math.max(0.5, rate / 30))
  const widest = Math.max(...tracks.map((t) => t.width))
  const offered: ExportSize[] = []
  for (const preset of PRESETS) {
    if (preset.width > 2 * widest * 1.02) continue
    const bitrate = Math.round(preset.base * factor)
    const tries: ExportSize[] = []
    for (const [codec, container, codecName] of preset.codecs) {
      const size = {
        id: preset.id,
        label: preset.label,
        width: preset.width,
        height: preset.height,
        codec,
        container,
        codecName,
        bitrate,
      }
      if (windows && container === 'avc1') tries.push({ ...size, hardwareAcceleration: 'prefer-software' })
      tries.push(size)
    }
    for (const size of tries) {
      if (await supported(encoderConfig(size, rate))) {
        offered.push(size)
        break
      }
    }
  }
  return offered.reverse()
}

export function exportFileName(fileName: string): string {
  const base = fileName.replace(/\.[^.]*$/, '').trim() || 'Lumivora video'
  return `${base} 360.mp4`
}

/** "a few seconds left", "about 35 s left", "about 3 min left". */
export function timeLeftText(seconds: number): string {
  if (seconds < 10) return 'a few seconds left'
  if (seconds < 90) return `about ${Math.round(seconds / 5) * 5} s left`
  return `about ${Math.round(seconds / 60)} min left`
}

export const progressPercent = (done: number, total: number) =>
  total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0

export function abortedError(): Error {
  const error = new Error(STOPPED)
  error.name = 'AbortError'
  return error
}

// ---- sending the encoded samples ------------------------------------------------------------

/** The page's launch token, which the batches' socket presents as every request does. */
const launchToken = () => (window as unknown as { __LUMIVORA__?: { token?: string } }).__LUMIVORA__?.token ?? ''

export interface ExportBackend {
  startVideoExport(input: Record<string, unknown>): Promise<unknown>
  finishVideoExport(id: string, description: unknown): Promise<unknown>
  cancelVideoExport(id: string): Promise<unknown>
}

// ---- the run -------------------------------------------------------------------------------

export interface ExportOptions {
  session: VideoSession
  size: ExportSize
  path: string
  signal: AbortSignal
  desktop: ExportBackend
  motion?: MotionTrack | null
  motionSettings?: MotionSettings | null
  onProgress?: (progress: { done: number; total: number }) => void
  /** Called once the native export exists, with its id (the page cancels it if it goes away). */
  onStarted?: (id: string) => void
}

/** What an export reads: the used lens tracks, their tables, the lens draws and the frame rate. */
interface ExportPlan {
  tracks: DecodingTrack[]
  used: number[]
  tables: TrackSampleTable[]
  draws: LensDraw<number>[]
  frameCount: number
  /** The frame period, in microseconds. */
  P: number
  rate: number
  keyEvery: number
}

function planExport(session: VideoSession): ExportPlan {
  if (typeof VideoEncoder !== 'function' || typeof VideoDecoder !== 'function')
    throw new Error('This computer can’t encode video here.')
  if (!exportable(session)) throw new Error('Only a 360° camera’s own recording can be exported stitched.')
  const tracks = decodingTracks(session)
  const lenses = buildLenses(
    session.calibration as VideoCalibration,
    tracks.map((_, i) => i),
  )
  if (!lenses) throw new Error('This recording’s lenses can’t be read.')
  const used = [...new Set(lenses.map((l) => l.source))].sort((a, b) => a - b)
  const tables = used.map((i) => parseSampleTable(tracks[i].samples, tracks[i].sampleCount))
  if (tables.some((t) => !t)) throw new Error('This recording’s frames can’t be read.')
  // Lens sources count in used-track order from here on.
  const draws = lenses.map((l) => ({ ...l, source: used.indexOf(l.source) }))
  const frameCount = Math.min(...tables.map((t) => t!.count))
  const P = tables[0]!.frameUs || 1e6 / (session.frameRate || 30)
  const rate = session.frameRate && session.frameRate > 0 ? session.frameRate : 1e6 / P
  return {
    tracks,
    used,
    tables: tables as TrackSampleTable[],
    draws,
    frameCount,
    P,
    rate,
    keyEvery: Math.max(1, Math.round(rate)),
  }
}

/** The parts of a running export, closed together however it ends. */
class ExportRun {
  failure: unknown = null
  readonly readers = new Map<string, RangeBlockReader>()
  readonly decoders: ExportDecoder[] = []
  readonly readerOf: RangeBlockReader[] = []
  renderer: ExportRenderer | null = null
  encoder: VideoEncoder | null = null
  batcher: SampleBatcher | null = null
  socket: ExportSender | null = null
  description: Uint8Array | null = null
  readonly progressWake = new Wakeable()

  constructor(private readonly signal: AbortSignal) {}

  fail = (error: unknown) => (this.failure ??= error)
  stopped = () => (this.signal.aborted ? abortedError() : this.failure)
  check = () => {
    const stop = this.stopped()
    if (stop) throw stop
  }

  /** A decoder per used track; tracks in one file share its reader. */
  openDecoders(plan: ExportPlan): void {
    for (const [k, i] of plan.used.entries()) {
      const track = plan.tracks[i]
      let reader = this.readers.get(track.dataUrl)
      if (!reader) {
        reader = new RangeBlockReader(
          track.dataUrl,
          track.dataSize,
          (url, init) => fetch(url, init),
          () => this.decoders.forEach((d) => d.wake()),
          this.fail,
        )
        this.readers.set(track.dataUrl, reader)
      }
      this.decoders.push(new ExportDecoder(plan.tables[k], track, reader, this.stopped))
      this.readerOf.push(reader)
    }
  }

  /** The encoder; its samples go to the batcher, its first configuration is the description. */
  openEncoder(size: ExportSize, plan: ExportPlan): VideoEncoder {
    const encoder = new VideoEncoder({
      output: (chunk, metadata) => {
        if (!this.description && metadata?.decoderConfig?.description) {
          const d = metadata.decoderConfig.description
          this.description =
            d instanceof ArrayBuffer
              ? new Uint8Array(d.slice(0))
              : new Uint8Array((d as ArrayBufferView).buffer.slice(0))
        }
        this.batcher!.add(chunk, Math.round(plan.P))
      },
      error: (error) => {
        this.fail(error)
        this.progressWake.wake()
      },
    })
    encoder.addEventListener('dequeue', this.progressWake.wake)
    encoder.configure(encoderConfig(size, plan.rate))
    this.encoder = encoder
    return encoder
  }

  /** The next frame of every lens, lined up in time; null at the end of a track. */
  async nextFrames(P: number): Promise<VideoFrame[] | null> {
    const { decoders } = this
    const set: (VideoFrame | null)[] = []
    for (const d of decoders) set.push(await d.take())
    if (set.some((f) => !f)) {
      set.forEach((f) => f?.close())
      return null
    }
    const frames = set as VideoFrame[]
    for (let tries = 0; tries < 8; tries++) {
      const latest = Math.max(...frames.map((f) => f.timestamp))
      const early = frames.findIndex((f) => f.timestamp < latest - P / 2)
      if (early < 0) break
      frames[early].close()
      const next = await decoders[early].take()
      if (!next) {
        frames.forEach((f, k) => k !== early && f.close())
        throw new Error('The lenses’ frames don’t line up.')
      }
      frames[early] = next
    }
    return frames
  }

  /** Stitches, encodes and sends the frames; answers how many were encoded. */
  async encodeFrames(plan: ExportPlan, options: ExportOptions): Promise<number> {
    const { motion, motionSettings, onProgress } = options
    const renderer = this.renderer!
    const encoder = this.encoder!
    const batcher = this.batcher!
    onProgress?.({ done: 0, total: plan.frameCount })
    let done = 0
    for (let i = 0; i < plan.frameCount; i++) {
      this.check()
      const frames = await this.nextFrames(plan.P)
      if (!frames) break
      const t = frames[0].timestamp
      const duration = frames[0].duration ?? Math.round(plan.P)
      const turn = motion && motionSettings ? motion.turn(t / 1e6, motionSettings) : null
      renderer.draw(frames, turn, t / 1e6)
      for (const f of frames) f.close()
      const picture = new VideoFrame(renderer.canvas, { timestamp: t, duration })
      while ((encoder.encodeQueueSize >= ENCODER_QUEUE || batcher.full) && !this.stopped() && !batcher.failure)
        await this.progressWake.wait()
      if (batcher.failure) this.fail(batcher.failure)
      if (this.stopped()) {
        picture.close()
        this.check()
      }
      encoder.encode(picture, { keyFrame: i % plan.keyEvery === 0 })
      picture.close()
      done += 1
      onProgress?.({ done, total: plan.frameCount })
      this.forgetRead()
    }
    return done
  }

  /** Lets each reader drop the bytes before the earliest sample its decoders still need. */
  private forgetRead(): void {
    for (const reader of this.readers.values()) {
      const earliest = Math.min(...this.decoders.filter((_, k) => this.readerOf[k] === reader).map((d) => d.nextOffset))
      if (Number.isFinite(earliest)) reader.forget(earliest)
    }
  }

  close(): void {
    this.fail(abortedError())
    const encoder = this.encoder
    if (encoder && encoder.state !== 'closed') encoder.close()
    for (const d of this.decoders) d.dispose()
    for (const reader of this.readers.values()) reader.dispose()
    this.renderer?.dispose()
    this.socket?.close()
  }
}

/** Exports the stitched recording and answers the saved path. */
export async function exportVideo(options: ExportOptions): Promise<string> {
  const { session, size, path, signal, desktop, onStarted } = options
  const plan = planExport(session)
  const run = new ExportRun(signal)
  let exportId: string | null = null
  let finishing = false
  try {
    run.openDecoders(plan)
    run.renderer = new ExportRenderer(size.width, size.height, plan.draws, plan.used.length)
    const encoder = run.openEncoder(size, plan)
    exportId = String(
      await desktop.startVideoExport({
        sessionId: session.id,
        path,
        codec: size.container,
        width: size.width,
        height: size.height,
      }),
    )
    onStarted?.(exportId)
    const socket = await openExportSender(location, launchToken())
    run.socket = socket
    const batcher = new SampleBatcher(
      exportId,
      (id, frames, bytes, at) => socket.append(id, frames, bytes, at),
      run.progressWake.wake,
    )
    run.batcher = batcher
    const running = run.decoders.map((d) => d.run())
    const done = await run.encodeFrames(plan, options)
    if (done === 0) throw new Error('No frames could be read from this recording.')
    run.check()
    await encoder.flush()
    run.check()
    await batcher.settled()
    await Promise.all(running)
    if (!run.description) throw new Error('The encoder gave no configuration for the video.')
    run.check()
    finishing = true
    return String(await desktop.finishVideoExport(exportId, bytesToBase64(run.description)))
  } catch (error) {
    if (exportId && !finishing) await desktop.cancelVideoExport(exportId).catch(() => undefined)
    throw error
  } finally {
    run.close()
  }
}

/**
 * Cancels the native export when the page goes away (reload, window closed) while it runs, so
 * that it holds no export slot: the request is sent with keepalive, which outlives the page.
 */
export function cancelOnPageExit(id: string): () => void {
  const onExit = () => {
    void fetch('/ipc/video_export_cancel', {
      method: 'POST',
      keepalive: true,
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Lumivora-Token': launchToken() },
      body: JSON.stringify({ id }),
    }).catch(() => undefined)
  }
  window.addEventListener('pagehide', onExit)
  return () => window.removeEventListener('pagehide', onExit)
}
