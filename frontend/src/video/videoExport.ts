// Stitched export of a two-lens recording: the lens tracks are decoded in the page, each frame is
// stitched on the graphics processor with the playback program, encoded by the web view and sent
// to the native side in batches (exportTransport), which writes the MP4 with the recording's sound.
import { bytesToBase64 } from '../backend/base64'
import type { ExportFrame, VideoSession } from '../model/types'
import { CULL_GLSL } from '../engine/camera'
import { measuresSeam } from './fisheyeSeam'
import {
  FISHEYE_DIRECTION_LINE,
  FISHEYE_DIRECTION_VARYING,
  FISHEYE_FIXED_FRAGMENT,
  FISHEYE_FRAGMENT,
  FISHEYE_UNIFORMS,
} from './fisheyeShaders'
import { setFisheyeUniforms } from './fisheyeUniforms'
import { createProgram, type ProgramRecord, type TextureRecord } from '../engine/gl'
import { blendBand, buildLenses, type LensDraw, type Mat3, type VideoCalibration } from './calibration'
import { decoderConfig, type DecodingTrack } from './lensDecoder'
import type { MotionSettings, MotionTrack } from './motion'
import { parseSampleTable, RangeBlockReader, type TrackSampleTable } from './sampleTable'
import { fixedDepth, seamAxes, seamTexels, SeamTracker, seamUniforms, type SeamDepth } from './seam'
import { createSeamTexture, linearTexture, SeamGauge, writeSeamTexture } from './seamGauge'
import { SampleBatcher } from './exportTransport'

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
const DECODER_QUEUE = 3
const DECODED_AHEAD = 4
const READ_AHEAD_BYTES = 24 * 1024 * 1024
const WAIT_MS = 50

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

export interface ExportBackend {
  startVideoExport(input: Record<string, unknown>): Promise<unknown>
  appendVideoExport(id: string, frames: ExportFrame[], bytes: Uint8Array, at: number): Promise<void>
  finishVideoExport(id: string, description: unknown): Promise<unknown>
  cancelVideoExport(id: string): Promise<unknown>
}

// ---- decoding in order -----------------------------------------------------------------------

/** A waiter woken by callbacks, or after 50 ms at most. */
class Wakeable {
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

class ExportDecoder {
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

// ---- drawing the stitched frame ------------------------------------------------------------

const VERTEX = `
attribute vec2 aPosition;
varying vec2 vUv;
void main() {
  vUv = vec2(aPosition.x * 0.5 + 0.5, 0.5 - aPosition.y * 0.5);
  gl_Position = vec4(aPosition, 0.0, 1.0);
}`

function replaced(text: string, piece: string, by: string): string {
  if (!text.includes(piece))
    throw new Error(`The engine's fisheye shader changed: "${piece.trim().slice(0, 40)}" is gone.`)
  return text.replace(piece, by)
}

/** The sphere program drawing the whole equirectangular picture: one direction per pixel. */
export function exportFragment(withSeam = false): string {
  let text = replaced(withSeam ? FISHEYE_FRAGMENT : FISHEYE_FIXED_FRAGMENT, CULL_GLSL, '\nvoid cull() {}\n')
  text = replaced(text, FISHEYE_DIRECTION_VARYING, 'varying vec2 vUv;')
  return replaced(
    text,
    FISHEYE_DIRECTION_LINE,
    'float lon = (vUv.x - 0.5) * 6.283185307179586; float lat = (vUv.y - 0.5) * 3.141592653589793;\n  vec3 dir = vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));',
  )
}

/** The seam of an export, on the export's own context: read at most every 0.1 s of video time. */
interface ExportSeam {
  texture: WebGLTexture
  axes: Mat3
  /** Null once a seam step failed: the map then holds the usual distance. */
  gauge: SeamGauge | null
  tracker: SeamTracker
  lastRead: number
}

const EXPORT_SEAM_INTERVAL = 0.1
const USUAL_DEPTH = fixedDepth(0.5)

class ExportRenderer {
  readonly canvas: HTMLCanvasElement
  private readonly gl: WebGL2RenderingContext | WebGLRenderingContext
  private readonly program: ProgramRecord
  private readonly textures: TextureRecord[]
  private readonly buffer: WebGLBuffer
  private readonly seam: ExportSeam | null = null

  constructor(
    width: number,
    height: number,
    private readonly lenses: LensDraw<number>[],
    trackCount: number,
  ) {
    this.canvas = document.createElement('canvas')
    this.canvas.width = width
    this.canvas.height = height
    const options = {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: false,
    }
    const gl = (this.canvas.getContext('webgl2', options) ??
      this.canvas.getContext('webgl', options)) as WebGL2RenderingContext | null
    if (!gl) throw new Error('This computer can’t draw the video for export (no WebGL).')
    const largest = gl.getParameter(gl.MAX_TEXTURE_SIZE) as number
    if (width > largest) throw new Error(`This computer draws pictures up to ${largest} px wide.`)
    this.gl = gl
    const withSeam = measuresSeam(lenses, 'measured')
    try {
      this.program = createProgram(gl, VERTEX, exportFragment(withSeam), ['aPosition'], [...FISHEYE_UNIFORMS])
    } catch (error) {
      const log = (error as Error)?.message
      throw new Error(log ? `The video could not be drawn: ${log}` : 'The video could not be drawn (no shader).')
    }
    this.textures = Array.from({ length: trackCount }, () => ({
      texture: linearTexture(gl),
      width: 0,
      height: 0,
      bytes: 0,
    }))
    this.buffer = gl.createBuffer()!
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer)
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW)
    if (withSeam) {
      this.seam = {
        texture: createSeamTexture(gl),
        axes: seamAxes(lenses),
        gauge: null,
        tracker: new SeamTracker(),
        lastRead: -Infinity,
      }
      this.seamStep(() => (this.seam!.gauge = new SeamGauge(gl)))
    }
  }

  /** Draws the stitched picture of one set of lens frames (in track order) at time t (seconds). */
  draw(frames: VideoFrame[], turn: number[] | null, t: number): void {
    const gl = this.gl
    frames.forEach((frame, i) => {
      gl.bindTexture(gl.TEXTURE_2D, this.textures[i].texture)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame)
    })
    const textures = this.lenses.map((lens) => this.textures[lens.source])
    const depth = this.depthAt(t, textures)
    const seam = this.seam
    gl.viewport(0, 0, this.canvas.width, this.canvas.height)
    gl.useProgram(this.program.program)
    setFisheyeUniforms(gl, this.program, {
      lenses: this.lenses,
      textures,
      band: blendBand(this.lenses),
      turn,
      inverseBase: depth.base,
      seam: seam ? { texture: seam.texture, turn: seamUniforms(seam.axes, turn, depth.base).turn } : null,
      alpha: 1,
    })
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0)
    gl.drawArrays(gl.TRIANGLES, 0, 3)
  }

  private depthAt(t: number, textures: TextureRecord[]): SeamDepth {
    const seam = this.seam
    if (!seam) return USUAL_DEPTH
    let depth = USUAL_DEPTH
    this.seamStep(() => {
      if (!seam.gauge) return
      if (t - seam.lastRead >= EXPORT_SEAM_INTERVAL || t < seam.lastRead) {
        seam.tracker.read(seam.gauge.read({ lenses: this.lenses, textures }, seam.axes), t, false)
        seam.lastRead = t
      }
      depth = seam.tracker.depthAt(t, performance.now())
    })
    if (!seam.gauge) depth = USUAL_DEPTH
    writeSeamTexture(this.gl, seam.texture, seamTexels(depth))
    return depth
  }

  /** A failing seam step is written once and the export goes on at the usual distance. */
  private seamStep(step: () => void): void {
    try {
      step()
    } catch (error) {
      console.warn('[video-export] seam ' + JSON.stringify({ error: String((error as Error)?.message ?? error) }))
      this.seam?.gauge?.dispose()
      if (this.seam) this.seam.gauge = null
    }
  }

  dispose(): void {
    const gl = this.gl
    if (this.seam) {
      this.seam.gauge?.dispose()
      gl.deleteTexture(this.seam.texture)
    }
    for (const t of this.textures) gl.deleteTexture(t.texture)
    gl.deleteBuffer(this.buffer)
    gl.deleteProgram(this.program.program)
    ;(gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context | null)?.loseContext()
  }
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

/** Exports the stitched recording and answers the saved path. */
export async function exportVideo(options: ExportOptions): Promise<string> {
  const { session, size, path, signal, desktop, motion, motionSettings, onProgress, onStarted } = options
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
  const keyEvery = Math.max(1, Math.round(rate))

  let failure: unknown = null
  const fail = (error: unknown) => (failure ??= error)
  const stopped = () => (signal.aborted ? abortedError() : failure)
  const check = () => {
    const stop = stopped()
    if (stop) throw stop
  }

  const readers = new Map<string, RangeBlockReader>()
  const decoders: ExportDecoder[] = []
  const readerOf: RangeBlockReader[] = []
  let renderer: ExportRenderer | null = null
  let encoder: VideoEncoder | null = null
  let exportId: string | null = null
  let finishing = false
  const progressWake = new Wakeable()
  try {
    for (const [k, i] of used.entries()) {
      const track = tracks[i]
      let reader = readers.get(track.dataUrl)
      if (!reader) {
        reader = new RangeBlockReader(
          track.dataUrl,
          track.dataSize,
          (url, init) => fetch(url, init),
          () => decoders.forEach((d) => d.wake()),
          fail,
        )
        readers.set(track.dataUrl, reader)
      }
      decoders.push(new ExportDecoder(tables[k]!, track, reader, stopped))
      readerOf.push(reader)
    }
    renderer = new ExportRenderer(size.width, size.height, draws, used.length)

    let description: Uint8Array | null = null
    let batcher: SampleBatcher | null = null
    encoder = new VideoEncoder({
      output: (chunk, metadata) => {
        if (!description && metadata?.decoderConfig?.description) {
          const d = metadata.decoderConfig.description
          description =
            d instanceof ArrayBuffer
              ? new Uint8Array(d.slice(0))
              : new Uint8Array((d as ArrayBufferView).buffer.slice(0))
        }
        batcher!.add(chunk, Math.round(P))
      },
      error: (error) => {
        fail(error)
        progressWake.wake()
      },
    })
    encoder.addEventListener('dequeue', progressWake.wake)
    encoder.configure(encoderConfig(size, rate))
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
    batcher = new SampleBatcher(
      exportId,
      (id, frames, bytes, at) => desktop.appendVideoExport(id, frames, bytes, at),
      progressWake.wake,
    )
    const running = decoders.map((d) => d.run())

    onProgress?.({ done: 0, total: frameCount })
    let done = 0
    for (let i = 0; i < frameCount; i++) {
      check()
      const set: (VideoFrame | null)[] = []
      for (const d of decoders) set.push(await d.take())
      if (set.some((f) => !f)) {
        set.forEach((f) => f?.close())
        break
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
      const t = frames[0].timestamp
      const duration = frames[0].duration ?? Math.round(P)
      const turn = motion && motionSettings ? motion.turn(t / 1e6, motionSettings) : null
      renderer.draw(frames, turn, t / 1e6)
      for (const f of frames) f.close()
      const picture = new VideoFrame(renderer.canvas, { timestamp: t, duration })
      while ((encoder.encodeQueueSize >= ENCODER_QUEUE || batcher.full) && !stopped() && !batcher.failure)
        await progressWake.wait()
      if (batcher.failure) fail(batcher.failure)
      if (stopped()) {
        picture.close()
        check()
      }
      encoder.encode(picture, { keyFrame: i % keyEvery === 0 })
      picture.close()
      done += 1
      onProgress?.({ done, total: frameCount })
      for (const reader of readers.values()) {
        const earliest = Math.min(...decoders.filter((_, k) => readerOf[k] === reader).map((d) => d.nextOffset))
        if (Number.isFinite(earliest)) reader.forget(earliest)
      }
    }
    if (done === 0) throw new Error('No frames could be read from this recording.')
    check()
    await encoder.flush()
    check()
    await batcher.settled()
    await Promise.all(running)
    if (!description) throw new Error('The encoder gave no configuration for the video.')
    check()
    finishing = true
    return String(await desktop.finishVideoExport(exportId, bytesToBase64(description)))
  } catch (error) {
    if (exportId && !finishing) await desktop.cancelVideoExport(exportId).catch(() => undefined)
    throw error
  } finally {
    fail(abortedError())
    if (encoder && encoder.state !== 'closed') encoder.close()
    for (const d of decoders) d.dispose()
    for (const reader of readers.values()) reader.dispose()
    renderer?.dispose()
  }
}

/**
 * Cancels the native export when the page goes away (reload, window closed) while it runs, so
 * that it holds no export slot: the request is sent with keepalive, which outlives the page.
 */
export function cancelOnPageExit(id: string): () => void {
  const onExit = () => {
    const bridge = (window as unknown as { __LUMIVORA__?: { token?: string } }).__LUMIVORA__
    void fetch('/ipc/video_export_cancel', {
      method: 'POST',
      keepalive: true,
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Lumivora-Token': bridge?.token ?? '' },
      body: JSON.stringify({ id }),
    }).catch(() => undefined)
  }
  window.addEventListener('pagehide', onExit)
  return () => window.removeEventListener('pagehide', onExit)
}
