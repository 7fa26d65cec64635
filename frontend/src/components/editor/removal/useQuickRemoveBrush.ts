// Painting the Quick Remove mask on the viewer stage: a press starts a stroke under the pointer,
// moves add spaced points, and letting go (or losing the pointer) hands the whole stroke over.
import { ref, type Ref } from 'vue'
import {
  copyStroke,
  StrokeBuilder,
  type BrushTool,
  type SphericalBrushPoint,
  type SphericalBrushStroke,
} from './quickRemoveStrokes'
import type { ScreenPoint, SpherePoint } from '../markup/markupGeometry'

export interface BrushEvents {
  start: (start: { id: string; tool: BrushTool }) => void
  point: (point: { id: string; tool: BrushTool; point: SphericalBrushPoint }) => void
  end: (stroke: SphericalBrushStroke) => void
}

export interface BrushOptions {
  host: Ref<HTMLElement | null>
  tool: () => BrushTool
  radiusDegrees: () => number
  screenToSphere: (x: number, y: number) => SpherePoint | null
  events: BrushEvents
}

export function useQuickRemoveBrush(o: BrushOptions) {
  /** The stroke being painted, for the overlay (its points array grows in place). */
  const painting = ref<SphericalBrushStroke | null>(null)
  /** Where the pointer is over the stage, for the brush cursor. */
  const cursor = ref<ScreenPoint | null>(null)
  let builder: StrokeBuilder | null = null
  let pointerId = -1

  const local = (event: PointerEvent): ScreenPoint => {
    const rect = o.host.value?.getBoundingClientRect()
    return { x: event.clientX - (rect?.left ?? 0), y: event.clientY - (rect?.top ?? 0) }
  }

  function pointerDown(event: PointerEvent): boolean {
    const at = local(event)
    const sphere = o.screenToSphere(at.x, at.y)
    if (!sphere) return false
    event.preventDefault()
    const tool = o.tool()
    builder = new StrokeBuilder(tool, sphere, o.radiusDegrees())
    pointerId = event.pointerId
    painting.value = builder.stroke
    o.host.value?.setPointerCapture?.(event.pointerId)
    o.events.start({ id: builder.stroke.id, tool })
    o.events.point({ id: builder.stroke.id, tool, point: { ...builder.stroke.points[0] } })
    return true
  }

  function pointerMove(event: PointerEvent) {
    cursor.value = local(event)
    if (!builder || event.pointerId !== pointerId) return
    const sphere = o.screenToSphere(cursor.value.x, cursor.value.y)
    const point = sphere ? builder.add(sphere, o.radiusDegrees()) : null
    if (!point) return
    painting.value = { ...builder.stroke }
    o.events.point({ id: builder.stroke.id, tool: builder.stroke.tool, point: { ...point } })
  }

  /** Finishes the stroke in progress and hands it over. */
  function finish() {
    const done = builder
    if (!done) return
    builder = null
    painting.value = null
    if (o.host.value?.hasPointerCapture?.(pointerId)) o.host.value.releasePointerCapture(pointerId)
    o.events.end(copyStroke(done.stroke))
  }

  function pointerUp(event: PointerEvent) {
    if (builder && event.pointerId === pointerId) finish()
  }

  /** Drops the stroke in progress without handing it over (the tool changed). */
  function drop() {
    builder = null
    painting.value = null
  }

  return { painting, cursor, pointerDown, pointerMove, pointerUp, finish, drop }
}
