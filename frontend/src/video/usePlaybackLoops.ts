// The loops that run while playing: the shown time copied every frame, followers kept in step
// with the leader, and elements that stand still checked for a stall.
import type { PlaybackElement, PlaybackState } from './usePlaybackState'

// A playing element that stands still below "enough data" is checked every second. With its data
// in, it is started again every few checks: WebKitGTK's player can stay paused for buffering after
// the download ended under it, firing nothing more. One that never moves on has failed.
const STALL_CHECK_MS = 1000
const STALL_RESTART_CHECKS = 4
const STALL_FAIL_CHECKS = 60
// The media error code of a load that stopped.
const NETWORK_ERROR = 2
const HAVE_FUTURE_DATA = 3

/** Whether the element holds the next second of the video (or up to its end). */
function hasDataAhead(e: PlaybackElement): boolean {
  if (!('buffered' in e)) return false
  const t = e.currentTime
  const until = Number.isFinite(e.duration) ? Math.min(t + 1, e.duration - 0.05) : t + 1
  for (let i = 0; i < e.buffered.length; i++) if (e.buffered.start(i) <= t && e.buffered.end(i) >= until) return true
  return false
}

// Followers are checked twice a second: nudged in rate when off by half a frame, set to the
// leader's time when off by more than a second.
const SYNC_MS = 500
const HARD_DRIFT = 1
const MAX_NUDGE = 0.1

export interface LoopHooks {
  fail: (element: PlaybackElement, cause: { code: number }) => void
  playElement: (element: PlaybackElement) => void
}

export function usePlaybackLoops(s: PlaybackState, hooks: LoopHooks) {
  let syncTimer: ReturnType<typeof setInterval> | null = null
  let stallTimer: ReturnType<typeof setInterval> | null = null
  // Per standing element: its time when it stopped and the checks it has stood there since.
  const stalls = new Map<PlaybackElement, { time: number; checks: number }>()
  let raf = 0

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
      const l = s.leader()
      if (!l || !s.playing.value) {
        raf = 0
        return
      }
      s.currentTime.value = l.currentTime
      raf = requestAnimationFrame(copy)
    }
    raf = requestAnimationFrame(copy)
    if (s.elements.length > 1) syncTimer = setInterval(syncFollowers, SYNC_MS)
    stallTimer = setInterval(checkStalls, STALL_CHECK_MS)
  }

  function checkStalls() {
    if (!s.playing.value || s.held) return stalls.clear()
    for (const e of s.elements) {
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
      if (seen.checks >= STALL_FAIL_CHECKS) return hooks.fail(e, { code: NETWORK_ERROR })
      if (seen.checks % STALL_RESTART_CHECKS === 0 && hasDataAhead(e)) {
        e.pause()
        hooks.playElement(e)
      }
    }
  }

  function syncFollowers() {
    const l = s.leader()
    if (!l || !s.playing.value || s.waiting.value) return
    for (const f of s.followers()) {
      const drift = f.currentTime - l.currentTime
      if (Math.abs(drift) > HARD_DRIFT) {
        f.currentTime = l.currentTime
        f.playbackRate = l.playbackRate
      } else if (Math.abs(drift) > s.period / 2) {
        f.playbackRate = l.playbackRate * (1 + Math.min(MAX_NUDGE, Math.max(-MAX_NUDGE, -drift)))
      } else {
        f.playbackRate = l.playbackRate
      }
    }
  }

  return { startLoops, stopLoops, syncFollowers }
}
