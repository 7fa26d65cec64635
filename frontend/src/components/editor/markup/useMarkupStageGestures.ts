// Direct manipulation of markup layers on the viewer stage: pressing a layer selects it and drags
// it over the sphere; the selection handles resize, roll and tilt-and-turn it; the arrow keys nudge
// it and Delete removes it. The stage only reports gestures; the editor changes the document.
import { ref, type Ref } from 'vue'
import type { MarkupItemPatch, PhotoMarkupItem, PhotoMarkupPlacement } from '../document/editDocument'
import {
  draggedCentre,
  nudged,
  NUDGE_KEYS,
  resizedWidth,
  rolled,
  tiltedAndTurned,
  type ScreenPoint,
  type SpherePoint,
} from './markupGeometry'

export type MarkupGestureKind = 'move' | 'resize' | 'rotate' | 'rotate3d' | 'nudge'
export type MarkupHandleKind = 'resize' | 'rotate' | 'rotate3d'

export interface MarkupGestureEvents {
  select: (id: string | null) => void
  change: (change: { id: string; patch: MarkupItemPatch }) => void
  start: (start: { id: string; kind: MarkupGestureKind }) => void
  end: (end: { id: string; kind: MarkupGestureKind; patch: MarkupItemPatch | null }) => void
  remove: (id: string) => void
}

export interface MarkupGestureOptions {
  host: Ref<HTMLElement | null>
  items: () => readonly PhotoMarkupItem[]
  selectedId: () => string | null
  /** Markup tool on and the stage not locked. */
  editable: () => boolean
  markupIdAt: (event: Event) => string | null
  screenToSphere: (x: number, y: number) => SpherePoint | null
  sphereToScreen: (ath: number, atv: number) => { x: number; y: number; visible: boolean } | null
  events: MarkupGestureEvents
}

interface ActiveGesture {
  kind: Exclude<MarkupGestureKind, 'nudge'>
  id: string
  pointerId: number
  start: PhotoMarkupPlacement
  pressedScreen: ScreenPoint
  pressedSphere: SpherePoint | null
  centre: ScreenPoint
  previousAth: number
  patch: MarkupItemPatch | null
}

const inFormField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))

export function useMarkupStageGestures(o: MarkupGestureOptions) {
  const active = ref<ActiveGesture | null>(null)

  const itemOf = (id: string | null) => (id ? (o.items().find((item) => item.id === id) ?? null) : null)
  const local = (event: PointerEvent): ScreenPoint => {
    const rect = o.host.value?.getBoundingClientRect()
    return { x: event.clientX - (rect?.left ?? 0), y: event.clientY - (rect?.top ?? 0) }
  }

  function begin(kind: ActiveGesture['kind'], item: PhotoMarkupItem, event: PointerEvent) {
    const pressedScreen = local(event)
    const centre = o.sphereToScreen(item.placement.ath, item.placement.atv)
    active.value = {
      kind,
      id: item.id,
      pointerId: event.pointerId,
      start: { ...item.placement },
      pressedScreen,
      pressedSphere: o.screenToSphere(pressedScreen.x, pressedScreen.y),
      centre: centre ? { x: centre.x, y: centre.y } : pressedScreen,
      previousAth: item.placement.ath,
      patch: null,
    }
    o.host.value?.setPointerCapture?.(event.pointerId)
    o.events.start({ id: item.id, kind })
  }

  /** A press on the stage in the markup tool; true when a layer took it. */
  function pointerDown(event: PointerEvent): boolean {
    const id = o.markupIdAt(event)
    if (!id) {
      o.events.select(null)
      return false
    }
    o.events.select(id)
    const item = itemOf(id)
    if (!item || item.locked || !o.editable()) return true
    event.preventDefault()
    begin('move', item, event)
    return true
  }

  /** A press on one of the selection handles (or inside the outline: a move). */
  function handleDown(kind: MarkupHandleKind | 'move', event: PointerEvent) {
    const item = itemOf(o.selectedId())
    if (!item || item.locked || !o.editable() || event.button !== 0) return
    event.preventDefault()
    event.stopPropagation()
    begin(kind, item, event)
  }

  function pointerMove(event: PointerEvent) {
    const g = active.value
    if (!g || event.pointerId !== g.pointerId) return
    const at = local(event)
    let placement: Partial<PhotoMarkupPlacement> | null = null
    if (g.kind === 'move') {
      const pointer = o.screenToSphere(at.x, at.y)
      if (!pointer || !g.pressedSphere) return
      const centre = draggedCentre(g.start, g.pressedSphere, pointer, g.previousAth)
      g.previousAth = centre.ath
      placement = centre
    } else if (g.kind === 'resize') {
      const startDistance = Math.hypot(g.pressedScreen.x - g.centre.x, g.pressedScreen.y - g.centre.y)
      const distance = Math.hypot(at.x - g.centre.x, at.y - g.centre.y)
      placement = { angularWidthDegrees: resizedWidth(g.start.angularWidthDegrees, startDistance, distance) }
    } else if (g.kind === 'rotate') {
      placement = { rollDegrees: rolled(g.start.rollDegrees, g.centre, g.pressedScreen, at) }
    } else {
      placement = tiltedAndTurned(g.start, g.pressedScreen, at)
    }
    g.patch = { placement }
    o.events.change({ id: g.id, patch: g.patch })
  }

  /** Ends the gesture in progress (pointer up, cancel, lost capture, window blur, tool change). */
  function end() {
    const g = active.value
    if (!g) return
    active.value = null
    if (o.host.value?.hasPointerCapture?.(g.pointerId)) o.host.value.releasePointerCapture(g.pointerId)
    o.events.end({ id: g.id, kind: g.kind, patch: g.patch })
  }

  function pointerUp(event: PointerEvent) {
    if (active.value && event.pointerId === active.value.pointerId) end()
  }

  /** Arrow keys nudge and Delete removes the selected, unlocked layer; true when the key was used. */
  function keyDown(event: KeyboardEvent): boolean {
    if (inFormField(event.target) || !o.editable()) return false
    const item = itemOf(o.selectedId())
    if (!item || item.locked) return false
    if ((event.key === 'Delete' || event.key === 'Backspace') && !event.metaKey && !event.ctrlKey && !event.altKey) {
      o.events.remove(item.id)
      return true
    }
    const key = NUDGE_KEYS.find((k) => k === event.key)
    if (!key) return false
    const patch: MarkupItemPatch = { placement: nudged(item.placement, key, event.shiftKey) }
    o.events.start({ id: item.id, kind: 'nudge' })
    o.events.change({ id: item.id, patch })
    o.events.end({ id: item.id, kind: 'nudge', patch })
    return true
  }

  return { active, pointerDown, handleDown, pointerMove, pointerUp, end, keyDown }
}
