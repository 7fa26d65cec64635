// One player over several media elements: the leader sets the time, followers are kept in
// step with it (nudged rates, hard seeks when far off), and the lens decoder can hold playback.
import { readonly } from 'vue'
import { listenToElements } from './playbackEvents'
import { snapToFrame } from './timecode'
import { usePlaybackErrors } from './usePlaybackErrors'
import { usePlaybackLoops } from './usePlaybackLoops'
import { usePlaybackState, type PlaybackElement } from './usePlaybackState'

export type { PlaybackElement } from './usePlaybackState'

export function usePlayback({ frameRate }: { frameRate?: number } = {}) {
  const s = usePlaybackState(frameRate)
  const { playing, waiting, ended, currentTime, duration, muted, error, errorCode, blocked } = s
  const { leader, followers, pauseAll, knownDuration } = s
  // Failing stops the loops; the loops restart and fail stalled elements.
  const { fail, playElement } = usePlaybackErrors(s, () => stopLoops())
  const { startLoops, stopLoops, syncFollowers } = usePlaybackLoops(s, { fail, playElement })
  let unlisten = () => {}

  function attach(list: PlaybackElement[]) {
    detach()
    s.held = false
    s.elements = [...list]
    const l = leader()
    if (!l) return
    for (const f of followers()) f.muted = true
    l.muted = muted.value
    unlisten = listenToElements(s, l, { resumeCheck, fail, stopLoops })
  }

  function detach() {
    stopLoops()
    unlisten()
    unlisten = () => {}
    s.elements = []
  }

  function resumeCheck() {
    if (!waiting.value || s.held) return
    if (!s.elements.every((e) => e.readyState >= 3)) return
    waiting.value = false
    if (playing.value) startElements()
  }

  function startElements() {
    if (s.held) {
      waiting.value = true
      return
    }
    const l = leader()
    if (!l) return
    for (const f of followers())
      if (Math.abs(f.currentTime - l.currentTime) > s.period / 2) f.currentTime = l.currentTime
    for (const e of s.elements) if (e.paused) playElement(e)
  }

  function play() {
    const l = leader()
    if (!l || error.value !== null) return
    const d = knownDuration()
    if (ended.value || (d > 0 && l.currentTime >= d - s.period / 2)) seek(0)
    ended.value = false
    playing.value = true
    startLoops()
    startElements()
  }

  function pause() {
    playing.value = false
    waiting.value = false
    pauseAll()
    const l = leader()
    if (l) {
      // A playing element may already show the frame after the one its time is in: settle every
      // element inside the frame of the time, so the picture, the frame count and a frame step
      // all start from the same frame.
      const d = knownDuration()
      const settle = frameRate && frameRate > 0 && d > 0 && !ended.value && !l.ended
      const t = settle ? snapToFrame(l.currentTime, d, frameRate) : l.currentTime
      currentTime.value = t
      for (const e of s.elements) if (Math.abs(e.currentTime - t) > 1e-6) e.currentTime = t
    }
    stopLoops()
  }

  const toggle = () => (playing.value ? pause() : play())

  function seek(seconds: number) {
    const d = knownDuration()
    const t = d > 0 ? Math.min(d, Math.max(0, seconds)) : Math.max(0, seconds)
    for (const e of s.elements) e.currentTime = t
    currentTime.value = t
    ended.value = false
  }

  function seekBy(seconds: number) {
    const l = leader()
    seek((l ? l.currentTime : currentTime.value) + seconds)
  }

  function setMuted(value: boolean) {
    muted.value = value
    const l = leader()
    if (l) l.muted = value
  }

  function setHeld(value: boolean) {
    if (value === s.held) return
    s.held = value
    if (!value) resumeCheck()
    else if (playing.value) {
      waiting.value = true
      pauseAll()
    }
  }

  return {
    playing: readonly(playing),
    waiting: readonly(waiting),
    ended: readonly(ended),
    currentTime: readonly(currentTime),
    duration: readonly(duration),
    muted: readonly(muted),
    error: readonly(error),
    errorCode: readonly(errorCode),
    blocked: readonly(blocked),
    attach,
    detach,
    play,
    pause,
    toggle,
    seek,
    seekBy,
    setMuted,
    setHeld,
    syncFollowers,
  }
}

export type Playback = ReturnType<typeof usePlayback>
