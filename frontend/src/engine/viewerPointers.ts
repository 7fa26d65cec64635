// The stage's coordinates and its pointers: clicks and double clicks on the picture, presses
// that belong to hotspots, and dragging hotspots.
import { directionOf, projectToScreen, screenToDirection, SPHERE_RADIUS, yawPitchOf } from './camera'
import type { Hotspot, HotspotDefinition } from './hotspots'
import { ViewerFrames } from './viewerFrames'

const CLICK_SLOP = 6
const DOUBLE_CLICK_MS = 350
const DOUBLE_CLICK_PX = 20

export abstract class ViewerPointers extends ViewerFrames {
  spaceToScreen(x: number, y: number, z: number): { x: number; y: number; visible: boolean } {
    const { tx, ty, tz } = this.state
    const p = projectToScreen(this.stageCamera(), x - tx, y - ty, z - tz)
    return { x: p.x, y: p.y, visible: p.visible }
  }

  sphereToScreen(yaw: number, pitch: number): { x: number; y: number; visible: boolean } {
    const d = directionOf(yaw, pitch)
    return this.spaceToScreen(d[0] * SPHERE_RADIUS, d[1] * SPHERE_RADIUS, d[2] * SPHERE_RADIUS)
  }

  screenToSphere(x: number, y: number): { yaw: number; pitch: number } | null {
    const d = screenToDirection(this.stageCamera(), x, y)
    return d ? yawPitchOf(d[0], d[1], d[2]) : null
  }

  sphereToSpace(yaw: number, pitch: number, distance = 1): { x: number; y: number; z: number } {
    const d = directionOf(yaw, pitch)
    return { x: d[0] * distance, y: d[1] * distance, z: d[2] * distance }
  }

  spaceToSphere(x: number, y: number, z: number): { yaw: number; pitch: number; depth: number } {
    return { ...yawPitchOf(x, y, z), depth: Math.hypot(x, y, z) }
  }

  toStage(clientX: number, clientY: number): { x: number; y: number } {
    const rect = this.root.getBoundingClientRect()
    const sx = rect.width > 0 ? this.width / rect.width : 1
    const sy = rect.height > 0 ? this.height / rect.height : 1
    return { x: (clientX - rect.left) * sx, y: (clientY - rect.top) * sy }
  }

  protected clickRecord(e: MouseEvent) {
    const p = this.toStage(e.clientX, e.clientY)
    const sphere = this.screenToSphere(p.x, p.y)
    return { x: p.x, y: p.y, yaw: sphere?.yaw ?? null, pitch: sphere?.pitch ?? null, originalEvent: e }
  }

  protected htmlHotspotAt(target: EventTarget | null): Hotspot | null {
    return target instanceof Element ? this.hotspots.hotspotOfElement(target) : null
  }

  /** Whether a press belongs to a hotspot rather than to a view drag. */
  protected hotspotTakesPress(e: PointerEvent): boolean {
    const html = this.htmlHotspotAt(e.target)
    if (html) return html.props.capture
    const p = this.toStage(e.clientX, e.clientY)
    return !!this.hotspots.hitTest(p.x, p.y)?.props.capture
  }

  protected bindPointers(): void {
    const root = this.root
    const stagePoint = (e: Event) => this.toStage((e as PointerEvent).clientX, (e as PointerEvent).clientY)
    this.listen(root, 'pointerdown', (e) => {
      const pe = e as PointerEvent
      this.pointerDown = {
        x: pe.clientX,
        y: pe.clientY,
        time: performance.now(),
        id: pe.pointerId,
        button: pe.button,
        released: false,
      }
      this.clickedOnRelease = false
      if (this.vr.presenting || this.htmlHotspotAt(e.target)) return
      const p = stagePoint(e)
      this.hotspots.pointer('down', p.x, p.y, e)
    })
    this.listen(root, 'pointermove', (e) => {
      if (this.vr.presenting) return
      if (this.htmlHotspotAt(e.target)) return this.hotspots.pointer('leave', 0, 0, e)
      const p = stagePoint(e)
      this.hotspots.pointer('move', p.x, p.y, e)
      const cursor = this.hotspots.hoverCursor
      if (cursor) root.style.cursor = cursor
    })
    this.listen(root, 'pointerleave', (e) => this.hotspots.pointer('leave', 0, 0, e))
    this.listen(root, 'pointerup', (e) => {
      if (this.vr.presenting || this.htmlHotspotAt(e.target)) return
      const p = stagePoint(e)
      this.hotspots.pointer('up', p.x, p.y, e)
      this.clickOnRelease(e as PointerEvent)
    })
    this.listen(
      root,
      'wheel',
      (e) => {
        if (this.htmlHotspotAt(e.target)?.props.captureWheel) e.stopPropagation()
      },
      { capture: true },
    )
    this.listen(
      root,
      'click',
      (e) => {
        const me = e as MouseEvent
        const down = this.pointerDown
        if (down && Math.hypot(me.clientX - down.x, me.clientY - down.y) > CLICK_SLOP) {
          e.stopPropagation()
          e.preventDefault()
        }
      },
      true,
    )
    this.listen(root, 'click', (e) => {
      if (this.clickedOnRelease) {
        this.clickedOnRelease = false
        return
      }
      if (this.vr.presenting || this.htmlHotspotAt(e.target)) return
      this.emitClick(e as MouseEvent)
    })
    this.listen(root, 'contextmenu', (e) => {
      if (this.htmlHotspotAt(e.target)?.props.nativeContextMenu) return
      e.preventDefault()
      this.events.emit('contextmenu', this.clickRecord(e as MouseEvent))
    })
  }

  /**
   * A primary press released where it began is a click of the stage, reported at once: a
   * browser that sends no click after the pointer was captured for a drag (WebKitGTK) would
   * otherwise lose it.
   */
  protected clickOnRelease(e: PointerEvent): void {
    const down = this.pointerDown
    if (!down || down.released || down.id !== e.pointerId || down.button !== 0 || e.button !== 0) return
    down.released = true
    if (Math.hypot(e.clientX - down.x, e.clientY - down.y) > CLICK_SLOP) return
    this.clickedOnRelease = true
    this.emitClick(e)
  }

  protected emitClick(e: MouseEvent): void {
    const record = this.clickRecord(e)
    if (this.hotspots.hitTest(record.x, record.y)) return
    this.events.emit('click', record)
    const now = performance.now()
    const last = this.lastClick
    if (
      last &&
      now - last.time <= DOUBLE_CLICK_MS &&
      Math.hypot(record.x - last.x, record.y - last.y) <= DOUBLE_CLICK_PX
    ) {
      this.events.emit('dblclick', record)
      this.lastClick = null
    } else {
      this.lastClick = { time: now, x: record.x, y: record.y }
    }
  }

  // ---- hotspots ---------------------------------------------------------------------------

  addHotspot(definition: HotspotDefinition): Hotspot {
    return this.hotspots.add(definition)
  }

  /**
   * Drags hotspots with the pointer of `event`: the first one keeps its offset to the pointer
   * and every one is placed where the pointer is, until the pointer is released.
   */
  dragHotspots(
    list: readonly Hotspot[],
    event: PointerEvent,
    options: {
      position?: () => { yaw: number; pitch: number }
      place?: (hotspot: Hotspot, at: { yaw: number; pitch: number }) => void
      onStart?: () => void
      onMove?: (at: { yaw: number; pitch: number }) => void
      onEnd?: () => void
    } = {},
  ): void {
    if (!list.length) return
    event.stopPropagation()
    const first = list[0]
    const start = options.position?.() ?? { yaw: first.props.yaw, pitch: first.props.pitch }
    const pointer = this.toStage(event.clientX, event.clientY)
    const screen = this.sphereToScreen(start.yaw, start.pitch)
    const offset = { x: pointer.x - screen.x, y: pointer.y - screen.y }
    const place = options.place ?? ((hotspot, at) => hotspot.set(at))
    options.onStart?.()
    const move = (e: Event) => {
      const pe = e as PointerEvent
      if (pe.pointerId !== event.pointerId) return
      const p = this.toStage(pe.clientX, pe.clientY)
      const at = this.screenToSphere(p.x - offset.x, p.y - offset.y)
      if (!at) return
      for (const hotspot of list) place(hotspot, at)
      options.onMove?.(at)
    }
    const end = (e: Event) => {
      if ((e as PointerEvent).pointerId !== event.pointerId) return
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', end)
      window.removeEventListener('pointercancel', end)
      options.onEnd?.()
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', end)
    window.addEventListener('pointercancel', end)
  }
}
