// A video's lens tracks decoded in the page, timed by the session's sound or a silent clock.
import type { Playback } from '../../video/playback'
import type { Viewer } from '../../engine'
import type { VideoSession } from '../../model/types'
import { buildLenses, type VideoCalibration } from '../../video/calibration'
import { AudioClock, SilentClock, type ClockElement } from '../../video/clocks'
import { createLensDecoder, type DecodingTrack, type LensDecoder } from '../../video/lensDecoder'
import { releaseMedia } from '../../video/mediaPool'
import { UNREADABLE_LENSES } from '../../video/openVideo'
import { sceneOf, type Turn } from './videoScenes'

const CLOCK_EVENTS = ['play', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'ratechange', 'ended'] as const

export interface SessionDecoding {
  audioUrl?: string | null
  tracks: DecodingTrack[]
}

export function decodingOf(s: VideoSession): SessionDecoding | null {
  const decoding = s.decoding as SessionDecoding | null | undefined
  const calibration = s.calibration as VideoCalibration | null | undefined
  if (s.projection !== 'dualFisheye' || calibration?.layout !== 'tracks') return null
  if (!decoding || !Array.isArray(decoding.tracks) || decoding.tracks.length !== s.streams.length) return null
  return decoding
}

/** What times the decoded lens tracks: the session's sound, else a silent clock of its length. */
function clockFor(s: VideoSession, decoding: SessionDecoding): { clock: ClockElement; audio: HTMLAudioElement | null } {
  if (decoding.audioUrl) {
    const audio = document.createElement('audio')
    audio.preload = 'auto'
    audio.crossOrigin = 'anonymous'
    audio.src = decoding.audioUrl
    return { clock: new AudioClock(audio), audio }
  }
  return { clock: new SilentClock(s.durationSeconds ?? 0), audio: null }
}

export function useLensDecoding(playback: Playback) {
  let decoder: LensDecoder | null = null
  let clockElement: ClockElement | null = null
  let audioElement: HTMLAudioElement | null = null

  function dispose() {
    decoder?.dispose()
    decoder = null
    clockElement?.pause()
    clockElement = null
    if (audioElement) releaseMedia(audioElement)
    audioElement = null
  }

  /** Plays the lens tracks through the page's decoder, once its sphere is loaded; throws when that can't start. */
  async function play(s: VideoSession, v: Viewer, decoding: SessionDecoding, turn: Turn): Promise<LensDecoder> {
    const { clock, audio } = clockFor(s, decoding)
    audioElement = audio
    clockElement = clock
    playback.attach([clock])
    const own = createLensDecoder({
      tracks: decoding.tracks,
      clock: () => clock.currentTime,
      playing: () => playback.playing.value,
      onBehind: (behind) => playback.setHeld(behind),
    })
    decoder = own
    const wake = () => own.wake()
    for (const name of CLOCK_EVENTS) clock.addEventListener(name, wake)
    const lenses = buildLenses(s.calibration as VideoCalibration, own.feeds)
    if (!lenses) throw new Error(UNREADABLE_LENSES)
    await Promise.race([v.load(sceneOf({ type: 'fisheye', lenses, turn, stitchDistance: 'measured' })), own.failed])
    return own
  }

  return { play, dispose, current: () => decoder }
}
