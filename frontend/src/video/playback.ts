// One player over several media elements: the leader sets the time, followers are kept in
// step with it (nudged rates, hard seeks when far off), and the lens decoder can hold playback.
import { readonly, ref } from 'vue'
import type { ClockElement } from './clocks'
import { mediaErrorText, snapToFrame, unreadableSourceText } from './timecode'

export type PlaybackElement = HTMLMediaElement | ClockElement

const SYNC_MS = 500
const HARD_DRIFT = 1
const MAX_NUDGE = 0.1
// A playing element that stands still below "enough data" is checked every second. With its data
// in, it is started again every few checks: WebKitGTK's player can stay paused for buffering after
// the download ended under it, firing nothing more. One that never moves on has failed.
const STALL_CHECK_MS = 1000
const STALL_RESTART_CHECKS = 4
const STALL_FAIL_CHECKS = 60
// The media error code of a load that stopped.
const NETWORK_ERROR = 2
const HAVE_FUTURE_DATA = 3

const errorCodeOf = (e: PlaybackElement) => (e.error ? e.error.code : null)
const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === 'AbortError'

/** Whether the element holds the next second of the video (or up to its end). */
function hasDataAhead(e: PlaybackElement): boolean {
  if (!('buffered' in e)) return false
  const t = e.currentTime
  const until = Number.isFinite(e.duration) ? Math.min(t + 1, e.duration - 0.05) : t + 1
  for (let i = 0; i < e.buffered.length; i++) if (e.buffered.start(i) <= t && e.buffered.end(i) >= until) return true
  return false
}

export function usePlayback({ frameRate }: { frameRate?: number } = {}) {
  const period = frameRate && frameRate > 0 ? 1 / frameRate : 1 / 30
  const playing = ref(false)
  const waiting = ref(false)
  const ended = ref(false)
  const currentTime = ref(0)
  const duration = ref(0)
  const muted = ref(false)
  const error = ref<string | null>(null)
  const errorCode = ref<number | null>(null)
  const blocked = ref(false)

  let elements: PlaybackElement[] = []
  let held = false
  let listeners: (() => void)[] = []
  let syncTimer: ReturnType<typeof setInterval> | null = null
  let stallTimer: ReturnType<typeof setInterval> | null = null
  // Per standing element: its time when it stopped and the checks it has stood there since.
  const stalls = new Map<PlaybackElement, { time: number; checks: number }>()
  let raf = 0

  const leader = () => elements[0] ?? null
  const followers = () => elements.slice(1)

  function on(target: PlaybackElement, name: string, fn: () => void) {
    target.addEventListener(name, fn)
    listeners.push(() => target.removeEventListener(name, fn))
  }

  function pauseAll() {
    for (const e of elements) e.pause()
  }

  function stopLoops() {
    if (syncTimer !== null) clearInterval(syncTimer)
    syncTimer = null
    if (stallTimer !== null) clearInterval(stallTimer)
    stallTimer = null
    stalls.clear()
    if (raf) cancelAnimationFrame(raf)
    raf = 0
  }

  function startLoops() {
    stopLoops()
    const copy = () => {
      const l = leader()
      if (!l || !playing.value) {
        raf = 0
        return
      }
      currentTime.value = l.currentTime
      raf = requestAnimationFrame(copy)
    }
    raf = requestAnimationFrame(copy)
    if (elements.length > 1) syncTimer = setInterval(syncFollowers, SYNC_MS)
    stallTimer = setInterval(checkStalls, STALL_CHECK_MS)
  }

  function fail(element: PlaybackElement, cause: { code: number } | null = element.error) {
    const text = mediaErrorText(cause) ?? 'This video could not be played.'
    error.value = text
    errorCode.value = cause ? cause.code : null
    playing.value = false
    pauseAll()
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

  function attach(list: PlaybackElement[]) {
    detach()
    held = false
    elements = [...list]
    const l = leader()
    if (!l) return
    for (const f of followers()) f.muted = true
    l.muted = muted.value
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
      pauseAll()
      currentTime.value = duration.value || l.currentTime
      stopLoops()
    })
    for (const e of elements) {
      on(e, 'waiting', () => {
        if (!playing.value) return
        waiting.value = true
        for (const other of elements) if (other !== e) other.pause()
      })
      on(e, 'canplay', resumeCheck)
      on(e, 'playing', resumeCheck)
      on(e, 'error', () => fail(e))
    }
  }

  function detach() {
    stopLoops()
    for (const off of listeners) off()
    listeners = []
    elements = []
  }

  function resumeCheck() {
    if (!waiting.value || held) return
    if (!elements.every((e) => e.readyState >= 3)) return
    waiting.value = false
    if (playing.value) startElements()
  }

  function startElements() {
    if (held) {
      waiting.value = true
      return
    }
    const l = leader()
    if (!l) return
    for (const f of followers()) if (Math.abs(f.currentTime - l.currentTime) > period / 2) f.currentTime = l.currentTime
    for (const e of elements) if (e.paused) playElement(e)
  }

  function playElement(e: PlaybackElement) {
    const l = leader()
    Promise.resolve(e.play()).then(
      () => {
        blocked.value = false
      },
      (reason) => {
        if (isAbort(reason)) return
        playing.value = false
        pauseAll()
        stopLoops()
        if ((reason as { name?: string } | null)?.name === 'NotAllowedError') blocked.value = true
        else {
          error.value = mediaErrorText(l?.error) ?? 'This video could not be played.'
          errorCode.value = l ? errorCodeOf(l) : null
        }
      },
    )
  }

  function checkStalls() {
    if (!playing.value || held) return stalls.clear()
    for (const e of elements) {
      const seen = stalls.get(e)
      if (e.paused || e.readyState >= HAVE_FUTURE_DATA || (seen && seen.time !== e.currentTime)) {
        stalls.delete(e)
        continue
      }
      if (!seen) {
        stalls.set(e, { time: e.currentTime, checks: 0 })
        continue
      }
      seen.checks += 1
      if (seen.checks >= STALL_FAIL_CHECKS) return fail(e, { code: NETWORK_ERROR })
      if (seen.checks % STALL_RESTART_CHECKS === 0 && hasDataAhead(e)) {
        e.pause()
        playElement(e)
      }
    }
  }

  function knownDuration(): number {
    const l = leader()
    if (duration.value > 0) return duration.value
    return l && Number.isFinite(l.duration) && l.duration > 0 ? l.duration : 0
  }

  function play() {
    const l = leader()
    if (!l || error.value !== null) return
    const d = knownDuration()
    if (ended.value || (d > 0 && l.currentTime >= d - period / 2)) seek(0)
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
      for (const e of elements) if (Math.abs(e.currentTime - t) > 1e-6) e.currentTime = t
    }
    stopLoops()
  }

  const toggle = () => (playing.value ? pause() : play())

  function seek(seconds: number) {
    const d = knownDuration()
    const t = d > 0 ? Math.min(d, Math.max(0, seconds)) : Math.max(0, seconds)
    for (const e of elements) e.currentTime = t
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
    if (value === held) return
    held = value
    if (!value) resumeCheck()
    else if (playing.value) {
      waiting.value = true
      pauseAll()
    }
  }

  function syncFollowers() {
    const l = leader()
    if (!l || !playing.value || waiting.value) return
    for (const f of followers()) {
      const drift = f.currentTime - l.currentTime
      if (Math.abs(drift) > HARD_DRIFT) {
        f.currentTime = l.currentTime
        f.playbackRate = l.playbackRate
      } else if (Math.abs(drift) > period / 2) {
        f.playbackRate = l.playbackRate * (1 + Math.min(MAX_NUDGE, Math.max(-MAX_NUDGE, -drift)))
      } else {
        f.playbackRate = l.playbackRate
      }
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
