// Opening a video: its media elements or the page's lens decoder, the sphere viewer, and the
// fall back to elements when the decoder gives up while playing.
import { ref, shallowRef, type Ref } from 'vue'
import type { VideoSession } from '../../model/types'
import type { Viewer } from '../../engine'
import { calibrationUsable, type VideoCalibration } from '../../video/calibration'
import { canDecodeTracks, type LensDecoder } from '../../video/lensDecoder'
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
import { decodingOf, useLensDecoding, type SessionDecoding } from './useLensDecoding'
import { elementScene, turnOf } from './videoScenes'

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
  let closed = false
  const lens = useLensDecoding(playback)

  function makeElements(s: VideoSession): HTMLVideoElement[] {
    elements = s.streams.map((stream) => makeStreamElement(stream, options.pool.value!))
    return elements
  }

  async function openFlat(s: VideoSession) {
    const list = makeElements(s)
    const leader = list[leadingStreamIndex(s)]
    leader.classList.add('flat-video')
    options.flatHost.value!.append(leader)
    await whenHasData(leader, () => closed)
    playback.attach(playbackOrder(s, list))
  }

  async function playWithElements(s: VideoSession, v: Viewer, keepView = false) {
    const list = makeElements(s)
    playback.attach(playbackOrder(s, list))
    const check = undecodablePicture(list)
    try {
      const scene = elementScene(s, list, turnOf(options.motion, options.motionSettings))
      await Promise.race([v.load(keepView ? { ...scene, view: undefined, keepView: true } : scene), check.promise])
    } finally {
      check.cancel()
    }
  }

  /** Plays the lens tracks through the page's decoder; throws when that can't start. */
  async function playWithDecoder(s: VideoSession, v: Viewer, decoding: SessionDecoding) {
    const own = await lens.play(s, v, decoding, turnOf(options.motion, options.motionSettings))
    pictureFrom.value = 'decoder'
    own.failed.catch((error) => void fallBack(s, own, error))
  }

  /** A decoder that fails while playing gives way to video elements at the same time. */
  async function fallBack(s: VideoSession, failedDecoder: LensDecoder, error: unknown) {
    if (closed || lens.current() !== failedDecoder || !viewer.value) return
    const at = playback.currentTime.value
    const wasPlaying = playback.playing.value
    console.warn('[video] lens decoder ' + JSON.stringify({ error: errorText(error), at }))
    playback.detach()
    lens.dispose()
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
        lens.dispose()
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
    lens.dispose()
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
    decoder: () => lens.current(),
  }
}
