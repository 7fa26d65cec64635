// The photo viewer's keys, apart from Escape (which closes what is open first).
import { ARROW_LOOKS } from '../../shared/windowChrome'

export interface PhotoKeyActions {
  /** The photo's kind: a standard photo has no view to turn with the arrows. */
  kind: string | undefined
  full360: boolean
  openSnapshot: () => void
  toggleDrawer: () => void
  toggleFullscreen: () => void
  reset: () => void
  zoom: (by: number) => void
  previous: () => void
  next: () => void
  pan: (dyaw: number, dpitch: number) => void
}

/** Runs the key's action; true when the key was one of the viewer's. */
export function runPhotoKey(event: KeyboardEvent, a: PhotoKeyActions): boolean {
  const key = event.key
  if (key === 'S' && event.shiftKey) return a.full360 ? (a.openSnapshot(), true) : false
  if (key === 'i' || key === 'I') return (a.toggleDrawer(), true)
  if (key === 'f' || key === 'F') return (a.toggleFullscreen(), true)
  if (key === '0') return (a.reset(), true)
  if (key === '+' || key === '=') return (a.zoom(1), true)
  if (key === '-' || key === '_') return (a.zoom(-1), true)
  if (event.shiftKey && key === 'ArrowLeft') return (a.previous(), true)
  if (event.shiftKey && key === 'ArrowRight') return (a.next(), true)
  if (a.kind === 'standard' || !a.kind) return false
  const step = ARROW_LOOKS[key]
  if (!step) return false
  a.pan(step[0], step[1])
  return true
}
