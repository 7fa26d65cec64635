// The state one player shares between its parts: what it shows, and the elements it drives.
import { ref } from 'vue'
import type { ClockElement } from './clocks'

export type PlaybackElement = HTMLMediaElement | ClockElement

export function usePlaybackState(frameRate?: number) {
  const state = {
    period: frameRate && frameRate > 0 ? 1 / frameRate : 1 / 30,
    playing: ref(false),
    waiting: ref(false),
    ended: ref(false),
    currentTime: ref(0),
    duration: ref(0),
    muted: ref(false),
    error: ref<string | null>(null),
    errorCode: ref<number | null>(null),
    blocked: ref(false),
    // The leader first; the rest follow its time.
    elements: [] as PlaybackElement[],
    // The lens decoder holds playback until it catches up.
    held: false,
    leader: () => state.elements[0] ?? null,
    followers: () => state.elements.slice(1),
    pauseAll() {
      for (const e of state.elements) e.pause()
    },
    knownDuration(): number {
      const l = state.leader()
      if (state.duration.value > 0) return state.duration.value
      return l && Number.isFinite(l.duration) && l.duration > 0 ? l.duration : 0
    },
  }
  return state
}

export type PlaybackState = ReturnType<typeof usePlaybackState>
