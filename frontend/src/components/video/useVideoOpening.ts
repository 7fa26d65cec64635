// Opening a video: its media elements or the page's lens decoder, the sphere viewer, and the
// fall back to elements when the decoder gives up while playing.
import { ref, shallowRef, type Ref } from 'vue'
import type { VideoSession } from '../../model/types'
import type { Scene, Viewer } from '../../engine'
import { buildLenses, calibrationUsable, FISHEYE_STITCH_DISTANCE, type VideoCalibration } from '../../video/calibration'
import { AudioClock, SilentClock, type ClockElement } from '../../video/clocks'
import { canDecodeTracks, createLensDecoder, type DecodingTrack, type LensDecoder } from '../../video/lensDecoder'
import {
  leadingStreamIndex,
  makeStreamElement,
  releaseMedia,
  undecodablePicture,
  whenHasData,
} from '../../video/mediaPool'
import type { MotionSettings, MotionTrack } from '../../video/motion'
import { MISSING_SESSION, openingErrorText, UNREADABLE_LENSES } from '../../video/openVideo'
import type { Playback, PlaybackElement } from '../../video/playback'

export const INITIAL_VIEW = {
  fovType: 'MFOV',
  fov: 100,
  yaw: 0,
  pitch: 0,
  maxPixelZoom: 2,
  limitView: 'auto',
  bounds: null,
} as const

const CLOCK_EVENTS = ['play', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'ratechange', 'ended'] as const

interface SessionDecoding {
  audioUrl?: string | null
  tracks: DecodingTrack[]
}

export interface VideoOpeningOptions {
  session: VideoSession | null
  playback: Playback
  motion: MotionTrack | null
  motionSettings: Ref<MotionSettings>
  stage: Ref<HTMLElement | null>
  pool: Ref<HTMLElement | null>
  flatHost: Ref<HTMLElement | null>
  /** The sphere's name for screen readers. */
  title: () => string
  onPictureClick: () => void
  onViewChanged: () => void
  /** The video is open and shown: the player starts it. */
  onOpened: () => void
}

const errorText = (error: unknown) => String((error as Error)?.message ?? error)

function decodingOf(s: VideoSession): SessionDecoding | null {
  const decoding = s.decoding as SessionDecoding | null | undefined
  const calibration = s.calibration as VideoCalibration | null | undefined
  if (s.projection !== 'dualFisheye' || calibration?.layout !== 'tracks') return null
  if (!decoding || !Array.isArray(decoding.tracks) || decoding.tracks.length !== s.streams.length) return null
  return decoding
}

/** The leader first, then the others in stream order. */
function playbackOrder(s: VideoSession, list: HTMLVideoElement[]): PlaybackElement[] {
  const lead = leadingStreamIndex(s)
  return [list[lead], ...list.filter((_, i) => i !== lead)]
}

export function useVideoOpening(options: VideoOpeningOptions) {
  const { session, playback } = options
  const state = ref<'loading' | 'error' | 'ready'>(session ? 'loading' : 'error')
  const failure = ref<string | null>(session ? null : MISSING_SESSION)
  const failureCode = ref<number | null>(null)
  /** Where the sphere's pictures come from: the page's lens decoder or video elements. */
  const pictureFrom = ref<'decoder' | 'elements' | null>(null)
  const viewer = shallowRef<Viewer | null>(null)

  let elements: HTMLVideoElement[] = []
  let decoder: LensDecoder | null = null
  let clockElement: ClockElement | null = null
  let audioElement: HTMLAudioElement | null = null
  let closed = false

  function makeElements(s: VideoSession): HTMLVideoElement[] {
    elements = s.streams.map((stream) => makeStreamElement(stream, options.pool.value!))
    return elements
  }

  function turnFunction() {
    const motion = options.motion
    if (!motion) return null
    return (t: number) => motion.turn(t, options.motionSettings.value)
  }

  async function openFlat(s: VideoSession) {
    const list = makeElements(s)
    const leader = list[leadingStreamIndex(s)]
    leader.classList.add('flat-video')
    options.flatHost.value!.append(leader)
    await whenHasData(leader, () => closed)
    playback.attach(playbackOrder(s, list))
  }

  function elementScene(s: VideoSession, list: HTMLVideoElement[]): Scene {
    if (s.projection === 'dualFisheye') {
      const lenses = buildLenses(s.calibration as VideoCalibration, list)
      if (!lenses) throw new Error(UNREADABLE_LENSES)
      return {
        image: { type: 'fisheye', lenses, turn: turnFunction(), stitchDistance: FISHEYE_STITCH_DISTANCE },
        view: { ...INITIAL_VIEW },
        transition: 'NOBLEND',
      } as unknown as Scene
    }
    return {
      image: { type: 'video', video: list[leadingStreamIndex(s)] },
      view: { ...INITIAL_VIEW },
      transition: 'NOBLEND',
    } as unknown as Scene
  }

  async function playWithElements(s: VideoSession, v: Viewer, keepView = false) {
    const list = makeElements(s)
    playback.attach(playbackOrder(s, list))
    const check = undecodablePicture(list)
    try {
      const scene = elementScene(s, list)
      await Promise.race([v.load(keepView ? { ...scene, view: undefined, keepView: true } : scene), check.promise])
    } finally {
      check.cancel()
    }
  }

  function makeClock(s: VideoSession, decoding: SessionDecoding): ClockElement {
    if (decoding.audioUrl) {
      const audio = document.createElement('audio')
      audio.preload = 'auto'
      audio.crossOrigin = 'anonymous'
      audio.src = decoding.audioUrl
      audioElement = audio
      return new AudioClock(audio)
    }
    return new SilentClock(s.durationSeconds ?? 0)
  }

  function disposeDecoder() {
    decoder?.dispose()
    decoder = null
    clockElement?.pause()
    clockElement = null
    if (audioElement) releaseMedia(audioElement)
    audioElement = null
  }

  /** Plays the lens tracks through the page's decoder; throws when that can't start. */
  async function playWithDecoder(s: VideoSession, v: Viewer, decoding: SessionDecoding) {
    const clock = makeClock(s, decoding)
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
    const scene = {
      image: { type: 'fisheye', lenses, turn: turnFunction(), stitchDistance: 'measured' },
      view: { ...INITIAL_VIEW },
      transition: 'NOBLEND',
    } as unknown as Scene
    await Promise.race([v.load(scene), own.failed])
    pictureFrom.value = 'decoder'
    own.failed.catch((error) => void fallBack(s, own, error))
  }

  /** A decoder that fails while playing gives way to video elements at the same time. */
  async function fallBack(s: VideoSession, failedDecoder: LensDecoder, error: unknown) {
    if (closed || decoder !== failedDecoder || !viewer.value) return
    const at = playback.currentTime.value
    const wasPlaying = playback.playing.value
    console.warn('[video] lens decoder ' + JSON.stringify({ error: errorText(error), at }))
    playback.detach()
    disposeDecoder()
    pictureFrom.value = 'elements'
    try {
      await playWithElements(s, viewer.value, true)
      if (closed) return
      playback.seek(at)
      if (wasPlaying) playback.play()
    } catch (reloadError) {
      if (closed) return
      state.value = 'error'
      failure.value = openingErrorText(reloadError)
    }
  }

  async function openSphere(s: VideoSession) {
    if (s.projection === 'dualFisheye' && !calibrationUsable(s.calibration as VideoCalibration))
      throw new Error(UNREADABLE_LENSES)
    const [{ createViewer }, { videoSources }] = await Promise.all([
      import('../../engine'),
      import('../../video/videoSources'),
    ])
    if (closed) return
    const v = createViewer(options.stage.value!, { sources: videoSources, controls: { keyboard: false } })
    viewer.value = v
    v.canvas.setAttribute('aria-label', `${options.title()}, 360° video. Drag to look around.`)
    v.on('click', options.onPictureClick)
    v.on('viewchanged', options.onViewChanged)
    const decoding = decodingOf(s)
    if (decoding && (await canDecodeTracks(decoding.tracks))) {
      if (closed) return
      try {
        await playWithDecoder(s, v, decoding)
        return
      } catch (error) {
        if (closed) return
        console.warn('[video] lens decoder ' + JSON.stringify({ error: errorText(error) }))
        playback.detach()
        disposeDecoder()
      }
    }
    pictureFrom.value = 'elements'
    await playWithElements(s, v)
  }

  async function open() {
    const s = session
    if (!s) return
    try {
      if (s.projection === 'flat') await openFlat(s)
      else await openSphere(s)
      if (closed) return
      state.value = 'ready'
      options.onOpened()
    } catch (error) {
      if (closed || (error as { name?: string })?.name === 'AbortError') return
      console.warn('[video] open ' + JSON.stringify({ error: errorText(error) }))
      state.value = 'error'
      failure.value = openingErrorText(error)
      failureCode.value =
        typeof (error as { code?: unknown })?.code === 'number' ? (error as { code: number }).code : null
    }
  }

  function close() {
    closed = true
    playback.detach()
    viewer.value?.destroy()
    viewer.value = null
    disposeDecoder()
    for (const element of elements) releaseMedia(element)
    elements = []
  }

  return {
    state,
    failure,
    failureCode,
    pictureFrom,
    viewer,
    open,
    close,
    closed: () => closed,
    elements: () => elements,
    decoder: () => decoder,
  }
}
