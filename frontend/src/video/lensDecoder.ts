// Lens tracks decoded in the page: one video decoder per lens fed by range requests, kept on the
// clock's time, with the decoded frames handed to the stitcher through frame feeds.
import { base64ToBytes } from '../backend/base64'
import type { FrameFeed } from './liveTexture'
import { LensPlayback } from './lensPlayback'
import { newTrack } from './lensTrack'
import { parseSampleTable, RangeBlockReader, type FetchLike } from './sampleTable'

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
  const playback = new LensPlayback({ clock, playing, onBehind, env, trackCount: tracks.length })
  if (!env.VideoDecoder || !env.EncodedVideoChunk) {
    playback.fail(new Error(CANT_DECODE))
    return playback.api()
  }
  for (const [index, t] of tracks.entries()) {
    const table = parseSampleTable(t.samples, t.sampleCount)
    if (!table) {
      playback.fail(new Error(FRAMES_UNREADABLE))
      return playback.api()
    }
    let reader = playback.readers.get(t.dataUrl)
    if (!reader) {
      reader = new RangeBlockReader(t.dataUrl, t.dataSize, env.fetch, () => playback.wake(), playback.fail)
      playback.readers.set(t.dataUrl, reader)
    }
    let config: VideoDecoderConfig
    try {
      config = decoderConfig(t)
    } catch {
      playback.fail(new Error(FRAMES_UNREADABLE))
      return playback.api()
    }
    playback.list.push(newTrack(index, table, config, reader, playing))
  }
  playback.start()
  return playback.api()
}
