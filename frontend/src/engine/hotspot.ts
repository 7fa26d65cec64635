// One hotspot: its properties, its events and the box events it routes; the layer that owns it
// places, draws and hit-tests it.
import type { Camera, Vec3 } from './camera'
import type { Easing } from './easing'
import { Emitter } from './emitter'
import type { MeshRecord, TextureRecord } from './gl'
import { anchorPosition, boxPoint, type PolygonGeometry } from './hotspotGeometry'
import { applyHotspotProps, HOTSPOT_DEFAULTS, NUMERIC_PROPS, type HotspotKind, type HotspotProps } from './hotspotProps'
import type { Renderer } from './renderer'

export interface HotspotEvent {
  hotspot: Hotspot
  x: number
  y: number
  originalEvent: Event | null
}

export type Handler = (payload: HotspotEvent) => void

export type HotspotDefinition = Partial<Omit<HotspotProps, 'width' | 'height'>> & {
  id: string
  kind?: HotspotKind
  width?: number | null
  height?: number | null
  onClick?: Handler
  onDown?: Handler
  onUp?: Handler
  onOver?: Handler
  onOut?: Handler
  onLoad?: (hotspot: Hotspot) => void
}

export interface HotspotHost {
  renderer: Renderer
  invalidate: () => void
  /** The camera of the last drawn frame. */
  camera: () => Camera
  /** The eye position (the view's tx, ty, tz). */
  eye: () => Vec3
  tween: (
    target: Record<string, number>,
    values: Record<string, number>,
    duration: number,
    easing: string | Easing | undefined,
    onUpdate: () => void,
  ) => Promise<boolean>
}

export interface RayHit {
  hotspot: Hotspot
  distance: number
}

/** What a hotspot asks of the layer that holds it. */
export interface HotspotOwner {
  readonly container: HTMLDivElement
  readonly host: HotspotHost
  loadPicture(hotspot: Hotspot): Promise<void>
  styleBox(hotspot: Hotspot, contentChanged: boolean): void
  changed(hotspot: Hotspot): void
  remove(id: string): boolean
}

/** Pointer travel, in CSS pixels, up to which a press and release still make a click. */
export const CLICK_SLOP = 6

export class Hotspot {
  readonly id: string
  readonly kind: HotspotKind
  readonly props: HotspotProps = { ...HOTSPOT_DEFAULTS, points: [] }
  readonly events = new Emitter()
  box: HTMLDivElement | null = null
  element: HTMLDivElement | null = null
  loaded = false
  hovering = false
  pressed = false
  screen = { x: 0, y: 0, visible: false }
  naturalWidth = 0
  naturalHeight = 0
  texture: TextureRecord | null = null
  quad: MeshRecord | null = null
  fill: MeshRecord | null = null
  border: MeshRecord | null = null
  geometry: PolygonGeometry | null = null
  geometryDirty = true
  lastTransform: string | null = null
  loadToken = 0
  sizeObserver: ResizeObserver | null = null
  video: HTMLVideoElement | null = null
  videoTime = -1
  stale = false
  removed = false
  private pressPoint: { x: number; y: number } | null = null
  private videoOff: (() => void) | null = null

  constructor(
    private readonly layer: HotspotOwner,
    id: string,
    kind: HotspotKind,
  ) {
    this.id = id
    this.kind = kind
  }

  get yaw(): number {
    return this.props.yaw
  }
  set yaw(value: number) {
    this.set({ yaw: value })
  }
  get pitch(): number {
    return this.props.pitch
  }
  set pitch(value: number) {
    this.set({ pitch: value })
  }
  get visible(): boolean {
    return this.props.visible
  }
  set visible(value: boolean) {
    this.set({ visible: value })
  }

  set(partial: Partial<Record<keyof HotspotProps, unknown>>): this {
    if (this.removed) return this
    const change = applyHotspotProps(this.props, partial as Record<string, unknown>)
    if (change.geometry) this.geometryDirty = true
    if (change.picture && this.kind === 'image') void this.layer.loadPicture(this)
    if (this.kind === 'html') this.layer.styleBox(this, change.content)
    this.layer.changed(this)
    return this
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  on(name: string, fn: (payload: any) => void): () => void {
    return this.events.on(name, fn)
  }

  emit(name: string, payload: unknown): void {
    this.events.emit(name, payload)
  }

  tween(
    values: Partial<Record<(typeof NUMERIC_PROPS)[number], number>>,
    duration: number,
    easing?: string | Easing,
  ): Promise<boolean> {
    const current: Record<string, number> = {}
    const goal: Record<string, number> = {}
    for (const [key, value] of Object.entries(values)) {
      if (!(NUMERIC_PROPS as readonly string[]).includes(key) || !Number.isFinite(value)) continue
      current[key] = (this.props as unknown as Record<string, number>)[key]
      goal[key] = value as number
    }
    return this.layer.host.tween(current, goal, duration, easing, () => {
      if (!this.removed) this.set(current)
    })
  }

  /** A caller-drawn canvas or picture changed: upload it again before the next frame. */
  refresh(): void {
    this.stale = true
    this.layer.host.invalidate()
  }

  /** Size of the box in CSS pixels (given, cropped or natural, times the scale). */
  size(): { width: number; height: number } {
    const p = this.props
    const width = p.width ?? p.crop?.w ?? this.naturalWidth
    const height = p.height ?? p.crop?.h ?? this.naturalHeight
    return { width: width * p.scale, height: height * p.scale }
  }

  pointAt(x: number, y: number, width = this.size().width, height = this.size().height): Vec3 {
    return boxPoint(this.props, x, y, width, height)
  }

  anchorPosition(): Vec3 {
    return anchorPosition(this.props)
  }

  remove(): boolean {
    return this.layer.remove(this.id)
  }

  // ---- box events (HTML) --------------------------------------------------------------------

  bindBox(box: HTMLDivElement): void {
    const at = (e: PointerEvent | MouseEvent) => {
      const rect = this.layer.container.getBoundingClientRect()
      return { hotspot: this, x: e.clientX - rect.left, y: e.clientY - rect.top, originalEvent: e }
    }
    box.addEventListener('pointerenter', (e) => {
      this.hovering = true
      this.emit('over', at(e))
    })
    box.addEventListener('pointerleave', (e) => {
      this.hovering = false
      this.emit('out', at(e))
    })
    box.addEventListener('pointerdown', (e) => {
      this.pressed = true
      this.pressPoint = { x: e.clientX, y: e.clientY }
      this.emit('down', at(e))
    })
    box.addEventListener('pointerup', (e) => {
      this.pressed = false
      this.emit('up', at(e))
    })
    box.addEventListener('click', (e) => {
      const press = this.pressPoint
      this.pressPoint = null
      if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > CLICK_SLOP) return
      this.emit('click', at(e))
    })
  }

  // ---- video binding ------------------------------------------------------------------------

  bindVideo(video: HTMLVideoElement): void {
    this.unbindVideo()
    const onPlay = () => this.layer.host.invalidate()
    video.addEventListener('play', onPlay)
    this.video = video
    this.videoTime = video.currentTime
    this.videoOff = () => video.removeEventListener('play', onPlay)
  }

  unbindVideo(): void {
    this.videoOff?.()
    this.videoOff = null
    this.video = null
    this.videoTime = -1
  }
}
