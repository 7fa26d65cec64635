// The media events a player follows: the leader's duration, time and end, and every element's
// waits, readiness and errors.
import type { PlaybackElement, PlaybackState } from './usePlaybackState'

export interface PlaybackEventHandlers {
  resumeCheck: () => void
  fail: (element: PlaybackElement) => void
  stopLoops: () => void
}

/** Listens to the state's elements, led by `l`; the returned function removes every listener. */
export function listenToElements(
  s: PlaybackState,
  l: PlaybackElement,
  { resumeCheck, fail, stopLoops }: PlaybackEventHandlers,
) {
  const { playing, waiting, ended, currentTime, duration } = s
  const listeners: (() => void)[] = []
  const on = (target: PlaybackElement, name: string, fn: () => void) => {
    target.addEventListener(name, fn)
    listeners.push(() => target.removeEventListener(name, fn))
  }
  const takeDuration = () => {
    if (Number.isFinite(l.duration) && l.duration > 0) duration.value = l.duration
  }
  takeDuration()
  on(l, 'durationchange', takeDuration)
  on(l, 'loadedmetadata', takeDuration)
  on(l, 'timeupdate', () => {
    if (!playing.value) currentTime.value = l.currentTime
  })
  on(l, 'seeked', () => {
    currentTime.value = l.currentTime
  })
  on(l, 'ended', () => {
    playing.value = false
    ended.value = true
    s.pauseAll()
    currentTime.value = duration.value || l.currentTime
    stopLoops()
  })
  for (const e of s.elements) {
    on(e, 'waiting', () => {
      if (!playing.value) return
      waiting.value = true
      for (const other of s.elements) if (other !== e) other.pause()
    })
    on(e, 'canplay', resumeCheck)
    on(e, 'playing', resumeCheck)
    on(e, 'error', () => fail(e))
  }
  return () => {
    for (const off of listeners) off()
  }
}
