// Pointer routing for the GL hotspots: hover, press, release and click, for the mouse (by the
// stage point's hit test) and for each ray pointer (controller, gaze) by its id.
import { CLICK_SLOP, type Hotspot, type HotspotEvent, type RayHit } from './hotspot'

export type PointerKind = 'down' | 'move' | 'up' | 'leave'

interface RayPointer {
  hover: Hotspot | null
  pressed: Hotspot | null
}

export class HotspotPointers {
  private hovered: Hotspot | null = null
  private pressedTarget: Hotspot | null = null
  private press: { x: number; y: number } | null = null
  private readonly rays = new Map<string, RayPointer>()

  constructor(private readonly invalidate: () => void) {}

  /** Drops a removed hotspot from every pointer that hovers or presses it. */
  forget(hotspot: Hotspot): void {
    if (this.hovered === hotspot) this.hovered = null
    if (this.pressedTarget === hotspot) this.pressedTarget = null
    for (const ray of this.rays.values()) {
      if (ray.hover === hotspot) ray.hover = null
      if (ray.pressed === hotspot) ray.pressed = null
    }
  }

  private payload(hotspot: Hotspot, x: number, y: number, event: Event | null): HotspotEvent {
    return { hotspot, x, y, originalEvent: event }
  }

  /** A mouse or touch pointer at a stage point, over `target` (the hit test's, or null). */
  pointer(kind: PointerKind, target: Hotspot | null, x: number, y: number, event: Event | null): void {
    if (target !== this.hovered) {
      const old = this.hovered
      this.hovered = target
      if (old) {
        old.hovering = this.rayHovers(old)
        old.emit('out', this.payload(old, x, y, event))
      }
      if (target) {
        target.hovering = true
        target.emit('over', this.payload(target, x, y, event))
      }
      this.invalidate()
    }
    const client =
      event && 'clientX' in event ? { x: (event as MouseEvent).clientX, y: (event as MouseEvent).clientY } : { x, y }
    if (kind === 'down') {
      this.pressedTarget = target
      this.press = client
      if (target) {
        target.pressed = true
        target.emit('down', this.payload(target, x, y, event))
      }
    } else if (kind === 'up') {
      const pressed = this.pressedTarget
      const press = this.press
      this.pressedTarget = null
      this.press = null
      if (!pressed) return
      pressed.pressed = false
      pressed.emit('up', this.payload(pressed, x, y, event))
      const still = press ? Math.hypot(client.x - press.x, client.y - press.y) <= CLICK_SLOP : true
      if (target === pressed && still) pressed.emit('click', this.payload(pressed, x, y, event))
    }
  }

  private rayHovers(hotspot: Hotspot, except?: string): boolean {
    for (const [id, ray] of this.rays) if (id !== except && ray.hover === hotspot) return true
    return this.hovered === hotspot
  }

  /** The same routing for a ray pointer (controller, gaze), by its id and its hit. */
  pointerRay(id: string, kind: PointerKind, hit: RayHit | null): void {
    let ray = this.rays.get(id)
    if (!ray) this.rays.set(id, (ray = { hover: null, pressed: null }))
    const target = kind === 'leave' ? null : (hit?.hotspot ?? null)
    if (target !== ray.hover) {
      const old = ray.hover
      ray.hover = target
      if (old && !this.rayHovers(old, id)) {
        old.hovering = false
        old.emit('out', this.payload(old, 0, 0, null))
      }
      if (target) {
        if (!target.hovering) target.emit('over', this.payload(target, 0, 0, null))
        target.hovering = true
      }
      this.invalidate()
    }
    if (kind === 'down') {
      ray.pressed = target
      if (target) {
        target.pressed = true
        target.emit('down', this.payload(target, 0, 0, null))
      }
    } else if (kind === 'up') {
      const pressed = ray.pressed
      ray.pressed = null
      if (pressed) {
        pressed.pressed = false
        pressed.emit('up', this.payload(pressed, 0, 0, null))
        if (target === pressed) pressed.emit('click', this.payload(pressed, 0, 0, null))
      }
    }
    if (kind === 'leave') this.rays.delete(id)
  }

  get hoverCursor(): string {
    const hovered = this.hovered
    if (!hovered || !hovered.props.enabled) return ''
    return hovered.props.cursor || 'pointer'
  }
}
