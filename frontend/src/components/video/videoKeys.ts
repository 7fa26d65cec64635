// The keys of a playing video, apart from Escape (which closes what is open first).
import { ARROW_LOOKS } from '../../shared/windowChrome'

export interface VideoKeyActions {
  sphere: boolean
  snapshotPossible: boolean
  togglePlay: () => void
  toggleMute: () => void
  toggleFullscreen: () => void
  toggleSnapshot: () => void
  seek: (seconds: number) => void
  seekBy: (seconds: number) => void
  step: (frames: number) => void
  resetView: () => void
  zoom: (zoomIn: boolean) => void
  look: (dyaw: number, dpitch: number) => void
}

const TYPING = 'button, a, input, select, textarea, [contenteditable=""], [contenteditable="true"]'

/** Runs the key's action; true when the key was one of the player's. */
export function runVideoKey(event: KeyboardEvent, a: VideoKeyActions): boolean {
  const k = event.key
  if (event.shiftKey && (k === 'S' || k === 's')) {
    if (a.snapshotPossible) a.toggleSnapshot()
    return true
  }
  if (k === ' ' || k === 'k' || k === 'K') {
    if (k === ' ' && (event.target as HTMLElement | null)?.closest?.(TYPING)) return false
    a.togglePlay()
    return true
  }
  const single: Record<string, () => void> = {
    j: () => a.seekBy(-10),
    l: () => a.seekBy(10),
    m: a.toggleMute,
    f: a.toggleFullscreen,
    Home: () => a.seek(0),
    ',': () => a.step(-1),
    '.': () => a.step(1),
    '0': a.resetView,
    '+': () => a.zoom(true),
    '=': () => a.zoom(true),
    '-': () => a.zoom(false),
    _: () => a.zoom(false),
  }
  const shifted = event.shiftKey && (k === 'ArrowLeft' || k === 'ArrowRight')
  if (shifted || (!a.sphere && (k === 'ArrowLeft' || k === 'ArrowRight'))) {
    a.seekBy(k === 'ArrowLeft' ? -5 : 5)
    return true
  }
  const action = single[k.length === 1 ? k.toLowerCase() : k]
  if (action) {
    action()
    return true
  }
  const look = a.sphere ? ARROW_LOOKS[k] : undefined
  if (!look) return false
  a.look(look[0], look[1])
  return true
}
