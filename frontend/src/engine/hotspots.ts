// Things a panorama shows on top of the picture: HTML boxes that follow a point of the sphere
// (placed with CSS transforms every frame), textured quads and spherical polygons drawn in
// WebGL, with hit tests for the mouse and for rays, and per-hotspot events. The layer keeps the
// hotspots in z order and hands each concern to its part.
import type { Camera, Vec3 } from './camera'
import { HotspotBoxes } from './hotspotBoxes'
import type { HotspotShape } from './hotspotBounds'
import { HotspotDrawing } from './hotspotDrawing'
import { hitTest, hitTestRay } from './hotspotHits'
import { HotspotPointers, type PointerKind } from './hotspotPointers'
import { defaultKind } from './hotspotProps'
import { Hotspot, type Handler, type HotspotDefinition, type HotspotHost, type RayHit } from './hotspot'

export { Hotspot, type HotspotDefinition, type HotspotEvent, type HotspotHost, type RayHit } from './hotspot'

const HANDLERS = { onClick: 'click', onDown: 'down', onUp: 'up', onOver: 'over', onOut: 'out', onLoad: 'load' } as const

export class HotspotLayer {
  readonly host: HotspotHost
  private readonly items = new Map<string, Hotspot>()
  private ordered: Hotspot[] = []
  private unsorted = false
  private readonly boxes: HotspotBoxes
  private readonly drawing: HotspotDrawing
  private readonly pointers: HotspotPointers
  private isDisposed = false

  constructor(host: HotspotHost) {
    this.host = host
    this.boxes = new HotspotBoxes((hotspot) => this.changed(hotspot))
    this.drawing = new HotspotDrawing(this)
    this.pointers = new HotspotPointers(() => this.host.invalidate())
  }

  get container(): HTMLDivElement {
    return this.boxes.container
  }

  get disposed(): boolean {
    return this.isDisposed
  }

  // ---- the list -----------------------------------------------------------------------------

  add(definition: HotspotDefinition): Hotspot {
    const id = String(definition.id)
    this.remove(id)
    const kind = defaultKind(definition)
    const hotspot = new Hotspot(this, id, kind)
    this.items.set(id, hotspot)
    this.ordered.push(hotspot)
    for (const [key, name] of Object.entries(HANDLERS)) {
      const fn = (definition as Record<string, unknown>)[key]
      if (typeof fn === 'function') hotspot.on(name, fn as Handler)
    }
    if (kind === 'html') this.boxes.make(hotspot)
    const props: Record<string, unknown> = { ...definition }
    for (const key of ['id', 'kind', ...Object.keys(HANDLERS)]) delete props[key]
    hotspot.set(props)
    if (kind !== 'image') {
      queueMicrotask(() => {
        if (hotspot.removed) return
        hotspot.loaded = true
        hotspot.emit('load', hotspot)
      })
    }
    return hotspot
  }

  get(id: string): Hotspot | null {
    return this.items.get(id) ?? null
  }

  has(id: string): boolean {
    return this.items.has(id)
  }

  list(): Hotspot[] {
    return [...this.sorted()]
  }

  remove(id: string): boolean {
    const hotspot = this.items.get(id)
    if (!hotspot) return false
    hotspot.removed = true
    this.items.delete(id)
    this.ordered = this.ordered.filter((h) => h !== hotspot)
    hotspot.sizeObserver?.disconnect()
    hotspot.sizeObserver = null
    hotspot.box?.remove()
    hotspot.unbindVideo()
    this.drawing.free(hotspot)
    hotspot.loadToken++
    this.pointers.forget(hotspot)
    hotspot.events.clear()
    this.host.invalidate()
    return true
  }

  clear({ keepKept = false }: { keepKept?: boolean } = {}): void {
    for (const hotspot of [...this.items.values()]) if (!keepKept || !hotspot.props.keep) this.remove(hotspot.id)
  }

  private sorted(): Hotspot[] {
    if (this.unsorted) {
      // a stable sort keeps insertion order among equal z orders
      this.ordered = this.ordered
        .map((h, i) => [h, i] as const)
        .sort((a, b) => a[0].props.zOrder - b[0].props.zOrder || a[1] - b[1])
        .map(([h]) => h)
      this.unsorted = false
    }
    return this.ordered
  }

  /** After any property change: re-sort, place the box afresh and draw. */
  changed(hotspot: Hotspot): void {
    this.unsorted = true
    hotspot.lastTransform = null
    this.boxes.size(hotspot)
    this.host.invalidate()
  }

  hotspotOfElement(element: Element | null): Hotspot | null {
    const box = element?.closest?.('[data-hotspot]')
    if (!box || !this.container.contains(box)) return null
    const hotspot = this.items.get(box.getAttribute('data-hotspot') ?? '')
    return hotspot && hotspot.box === box ? hotspot : null
  }

  get animating(): boolean {
    return this.ordered.some((h) => h.props.visible && !!h.video && !h.video.paused && !h.video.ended)
  }

  // ---- HTML boxes ---------------------------------------------------------------------------

  styleBox(hotspot: Hotspot, contentChanged: boolean): void {
    this.boxes.style(hotspot, contentChanged)
  }

  /** The CSS transform that places an HTML box this frame, or null (hidden). */
  boxTransform(hotspot: Hotspot, camera: Camera, eye: Vec3): string | null {
    return this.boxes.transform(hotspot, camera, eye)
  }

  /** Projects every anchor and places the HTML boxes (each frame, outside VR). */
  layout(camera: Camera, eye: Vec3): void {
    this.boxes.layout(this.sorted(), camera, eye)
  }

  /** Hides or shows the whole HTML layer (headset views draw hotspots in space). */
  setShown(shown: boolean): void {
    this.container.style.display = shown ? '' : 'none'
  }

  // ---- GL drawing ---------------------------------------------------------------------------

  loadPicture(hotspot: Hotspot): Promise<void> {
    return this.drawing.loadPicture(hotspot)
  }

  /** Where the GL hotspots drawn for this camera lie (see hotspotBounds.ts). */
  glShapes(camera: Camera, eye: Vec3): HotspotShape[] {
    return this.drawing.shapes(this.ordered, camera, eye)
  }

  /** Draws the GL hotspots in z order; the renderer's projection is set for the eye. */
  draw(camera: Camera, eye: Vec3, world = false): void {
    this.drawing.draw(this.sorted(), camera, eye, world)
  }

  /** After a lost context came back: every GL object is gone, so pictures load again. */
  restoreContext(): void {
    this.drawing.restoreContext(this.ordered)
  }

  // ---- hit tests and pointers ---------------------------------------------------------------

  /** The topmost visible, enabled GL hotspot at a stage point, by the last drawn camera. */
  hitTest(x: number, y: number): Hotspot | null {
    return hitTest(this.sorted(), this.host.camera(), this.host.eye(), x, y)
  }

  hitTestRay(origin: Vec3, direction: Vec3, eye: Vec3 = origin): RayHit | null {
    return hitTestRay(this.sorted(), origin, direction, eye)
  }

  pointer(kind: PointerKind, x: number, y: number, event: Event | null = null): void {
    const target = kind === 'leave' ? null : this.hitTest(x, y)
    this.pointers.pointer(kind, target, x, y, event)
  }

  /** The same routing for a ray pointer (controller, gaze), by its id and its hit. */
  pointerRay(id: string, kind: PointerKind, hit: RayHit | null): void {
    this.pointers.pointerRay(id, kind, hit)
  }

  get hoverCursor(): string {
    return this.pointers.hoverCursor
  }

  dispose(): void {
    if (this.isDisposed) return
    this.clear()
    this.isDisposed = true
    this.container.remove()
  }
}
