// How a player fails: an element's media error, a load that stalled for good, or a refused play.
import { mediaErrorText, unreadableSourceText } from './timecode'
import type { PlaybackElement, PlaybackState } from './usePlaybackState'

const errorCodeOf = (e: PlaybackElement) => (e.error ? e.error.code : null)
const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === 'AbortError'

export function usePlaybackErrors(s: PlaybackState, stopLoops: () => void) {
  const { playing, error, errorCode, blocked } = s

  function fail(element: PlaybackElement, cause: { code: number } | null = element.error) {
    const text = mediaErrorText(cause) ?? 'This video could not be played.'
    error.value = text
    errorCode.value = cause ? cause.code : null
    playing.value = false
    s.pauseAll()
    stopLoops()
    const src = 'currentSrc' in element ? element.currentSrc : ''
    if (src)
      void unreadableSourceText(src).then((cause) => {
        // A file that can't be read is named as such, not as a format this computer lacks.
        if (!cause || error.value !== text) return
        error.value = cause
        errorCode.value = 2
      })
  }

  /** Starts one element; a refusal stops the player, as blocked autoplay or as an error. */
  function playElement(e: PlaybackElement) {
    const l = s.leader()
    Promise.resolve(e.play()).then(
      () => {
        blocked.value = false
      },
      (reason) => {
        if (isAbort(reason)) return
        playing.value = false
        s.pauseAll()
        stopLoops()
        if ((reason as { name?: string } | null)?.name === 'NotAllowedError') blocked.value = true
        else {
          error.value = mediaErrorText(l?.error) ?? 'This video could not be played.'
          errorCode.value = l ? errorCodeOf(l) : null
        }
      },
    )
  }

  return { fail, playElement }
}
