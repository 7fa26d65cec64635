// Things a panorama shows on top of the picture: HTML boxes that follow a point of the sphere
// (placed with CSS transforms every frame), textured quads and spherical polygons drawn in
// WebGL, with hit tests for the mouse and for rays, and per-hotspot events.
import { DEG, projectToScreen, screenToDirection, type Camera, type Vec3 } from './camera'
import type { Easing } from './easing'
import { Emitter } from './emitter'
import {
  createMesh,
  createTexture,
  deleteMesh,
  deleteTexture,
  lineMesh,
  pictureSizeOf,
  type MeshRecord,
  type Picture,
  type TextureRecord,
} from './gl'
import {
  addVec,
  anchorFraction,
  anchorPosition,
  boxCorners,
  boxPoint,
  cameraSpaceMatrix,
  cross,
  directionInPolygon,
  insideQuad,
  matrix3d,
  normalise,
  polygonGeometry,
  projectiveMatrix,
  rayQuad,
  raySphereFar,
  scaleVec,
  subVec,
  toCamera,
  type PolygonGeometry,
} from './hotspotGeometry'
import {
  applyHotspotProps,
  colourRgb,
  defaultKind,
  fillContent,
  HOTSPOT_DEFAULTS,
  NUMERIC_PROPS,
  type HotspotKind,
  type HotspotProps,
} from './hotspotProps'
import type { HotspotShape } from './hotspotBounds'
import { fetchPicture, releasePicture } from './pictures'
import type { Renderer } from './renderer'

export interface HotspotEvent {
  hotspot: Hotspot
  x: number
  y: number
  originalEvent: Event | null
}

type Handler = (payload: HotspotEvent) => void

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

const CLICK_SLOP = 6
const GRID = 8
const SCREEN_PLANE = 1000
// stage pixels a drawing's smoothed edge may reach beyond its points
const EDGE_PAD = 2
const HANDLERS = { onClick: 'click', onDown: 'down', onUp: 'up', onOver: 'over', onOut: 'out', onLoad: 'load' } as const

const round2 = (v: number) => Math.round(v * 100) / 100
const isVideo = (source: unknown): source is HTMLVideoElement =>
  typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement

function waitForVideo(video: HTMLVideoElement): Promise<void> {
  if (video.readyState >= 2) return Promise.resolve()
  return new Promise<void>((resolve, reject) => {
    const done = (error?: unknown) => {
      video.removeEventListener('loadeddata', onData)
      video.removeEventListener('error', onError)
      if (error === undefined) resolve()
      else reject(error)
    }
    const onData = () => done()
    const onError = () => done(video.error ?? new Error('the video could not be loaded'))
    video.addEventListener('loadeddata', onData)
    video.addEventListener('error', onError)
  })
}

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
    private readonly layer: HotspotLayer,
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

interface RayPointer {
  hover: Hotspot | null
  pressed: Hotspot | null
}

export class HotspotLayer {
  readonly container: HTMLDivElement
  readonly host: HotspotHost
  private readonly items = new Map<string, Hotspot>()
  private ordered: Hotspot[] = []
  private unsorted = false
  private hovered: Hotspot | null = null
  private pressedTarget: Hotspot | null = null
  private press: { x: number; y: number } | null = null
  private readonly rays = new Map<string, RayPointer>()
  private clipMargin: boolean
  private disposed = false

  constructor(host: HotspotHost) {
    this.host = host
    const container = document.createElement('div')
    container.className = 'lumivora-hotspots'
    Object.assign(container.style, {
      position: 'absolute',
      inset: '0',
      overflow: 'hidden',
      pointerEvents: 'none',
      transform: 'translateZ(0)',
    })
    this.container = container
    this.clipMargin =
      typeof CSS !== 'undefined' &&
      typeof CSS.supports === 'function' &&
      CSS.supports('overflow-clip-margin', '10000px')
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
    if (kind === 'html') this.makeBox(hotspot)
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
    this.freeGl(hotspot)
    hotspot.loadToken++
    if (this.hovered === hotspot) this.hovered = null
    if (this.pressedTarget === hotspot) this.pressedTarget = null
    for (const ray of this.rays.values()) {
      if (ray.hover === hotspot) ray.hover = null
      if (ray.pressed === hotspot) ray.pressed = null
    }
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
    this.sizeBox(hotspot)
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

  private makeBox(hotspot: Hotspot): void {
    const box = document.createElement('div')
    box.className = 'lumivora-hotspot'
    box.setAttribute('data-hotspot', hotspot.id)
    Object.assign(box.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      transformOrigin: '0 0',
      pointerEvents: 'auto',
      visibility: 'hidden',
    })
    const content = document.createElement('div')
    Object.assign(content.style, { position: 'relative', width: '100%', height: '100%', transformOrigin: '0 0' })
    box.appendChild(content)
    hotspot.box = box
    hotspot.element = content
    hotspot.bindBox(box)
    this.container.appendChild(box)
    if (typeof ResizeObserver === 'function') {
      hotspot.sizeObserver = new ResizeObserver(() => this.measure(hotspot))
      hotspot.sizeObserver.observe(content)
    }
  }

  private measure(hotspot: Hotspot): void {
    const content = hotspot.element
    if (!content || hotspot.removed) return
    const width = content.scrollWidth
    const height = content.scrollHeight
    if (width === hotspot.naturalWidth && height === hotspot.naturalHeight) return
    hotspot.naturalWidth = width
    hotspot.naturalHeight = height
    this.changed(hotspot)
  }

  styleBox(hotspot: Hotspot, contentChanged: boolean): void {
    const box = hotspot.box
    const content = hotspot.element
    if (!box || !content) return
    const p = hotspot.props
    if (contentChanged) fillContent(content, p.html)
    box.className = ['lumivora-hotspot', ...p.className.split(/\s+/).filter(Boolean)].join(' ')
    const clip = p.overflow === 'hidden'
    box.style.overflow = clip ? 'hidden' : p.distorted && this.clipMargin ? 'clip' : 'visible'
    box.style.setProperty('overflow-clip-margin', !clip && p.distorted && this.clipMargin ? '10000px' : '')
    box.style.willChange = p.distorted ? '' : 'transform'
    box.style.opacity = String(Math.min(1, Math.max(0, p.opacity)))
    box.style.pointerEvents = p.enabled ? 'auto' : 'none'
    box.style.cursor = p.enabled ? p.cursor || 'pointer' : ''
    box.style.zIndex = String(Math.round(p.zOrder))
    box.style.display = p.visible ? '' : 'none'
    if (contentChanged) queueMicrotask(() => this.measure(hotspot))
  }

  private sizeBox(hotspot: Hotspot): void {
    const box = hotspot.box
    const content = hotspot.element
    if (!box || !content) return
    const p = hotspot.props
    const l = p.distorted && p.oversampling > 1 ? p.oversampling : 1
    const { width, height } = hotspot.size()
    const explicit = (p.width !== null && p.height !== null) || p.distorted
    box.style.width = explicit ? `${width * l}px` : ''
    box.style.height = explicit ? `${height * l}px` : ''
    content.style.width = l > 1 ? `${100 / l}%` : '100%'
    content.style.height = l > 1 ? `${100 / l}%` : '100%'
    content.style.transform = l > 1 ? `scale(${l})` : ''
  }

  /** The CSS transform that places an HTML box this frame, or null (hidden). */
  boxTransform(hotspot: Hotspot, camera: Camera, eye: Vec3): string | null {
    const p = hotspot.props
    if (!p.distorted) {
      if (!hotspot.screen.visible) return null
      const [ax, ay] = anchorFraction(p.anchor)
      let t = `translate3d(${round2(hotspot.screen.x + p.ox)}px, ${round2(hotspot.screen.y + p.oy)}px, 0)`
      if (p.rotate !== 0) t += ` rotate(${p.rotate}deg)`
      return t + ` translate(${-ax * 100}%, ${-ay * 100}%)`
    }
    const { width, height } = hotspot.size()
    if (!(width > 0) || !(height > 0)) return null
    const l = p.oversampling > 1 ? p.oversampling : 1
    const W = width * l
    const H = height * l
    const corners = boxCorners(p, width, height)
    const projected = corners.map((c) => projectToScreen(camera, c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]))
    if (camera.d > 0 && projected.every((c) => c.visible)) {
      const m = projectiveMatrix(
        W,
        H,
        ...(projected.map((c) => [c.x, c.y]) as [number[], number[], number[], number[]]),
      )
      return m ? matrix3d(m) : null
    }
    if (projected.some((c) => c.visible) && camera.d < 1) {
      const O = toCamera(camera, corners[0], eye)
      const X = scaleVec(subVec(toCamera(camera, corners[1], eye), O), 1 / W)
      const Y = scaleVec(subVec(toCamera(camera, corners[2], eye), O), 1 / H)
      const a = subVec(hotspot.anchorPosition(), eye)
      const m = cameraSpaceMatrix(camera, O, X, Y, Math.hypot(a[0], a[1], a[2]))
      return m ? matrix3d(m) : null
    }
    return null
  }

  /** Projects every anchor and places the HTML boxes (each frame, outside VR). */
  layout(camera: Camera, eye: Vec3): void {
    for (const hotspot of this.sorted()) {
      const a = hotspot.anchorPosition()
      const s = projectToScreen(camera, a[0] - eye[0], a[1] - eye[1], a[2] - eye[2])
      hotspot.screen = { x: s.x, y: s.y, visible: s.visible }
      const box = hotspot.box
      if (!box) continue
      const transform = hotspot.props.visible ? this.boxTransform(hotspot, camera, eye) : null
      if (transform === null) {
        box.style.visibility = 'hidden'
        hotspot.lastTransform = null
      } else if (transform !== hotspot.lastTransform) {
        box.style.transform = transform
        box.style.visibility = ''
        hotspot.lastTransform = transform
      }
    }
  }

  /** Hides or shows the whole HTML layer (headset views draw hotspots in space). */
  setShown(shown: boolean): void {
    this.container.style.display = shown ? '' : 'none'
  }

  // ---- pictures -----------------------------------------------------------------------------

  async loadPicture(hotspot: Hotspot): Promise<void> {
    const token = ++hotspot.loadToken
    hotspot.unbindVideo()
    hotspot.loaded = false
    const { source, url } = hotspot.props
    if (!source && !url) {
      this.freeTexture(hotspot)
      return
    }
    let fetched: Picture | null = null
    try {
      if (isVideo(source)) await waitForVideo(source)
      const picture = (source ?? (fetched = await fetchPicture(url!))) as Picture
      if (token !== hotspot.loadToken || hotspot.removed || this.disposed) return
      const gl = this.host.renderer.gl
      this.freeTexture(hotspot)
      hotspot.texture = createTexture(gl, this.host.renderer.caps, picture, {
        premultiply: true,
        mipmaps: !isVideo(picture),
      })
      const size = pictureSizeOf(picture)
      hotspot.naturalWidth = size.width
      hotspot.naturalHeight = size.height
      if (isVideo(picture)) hotspot.bindVideo(picture)
      hotspot.stale = false
      hotspot.loaded = true
      this.changed(hotspot)
      hotspot.emit('load', hotspot)
    } catch (error) {
      if (token === hotspot.loadToken && !hotspot.removed) hotspot.emit('error', { hotspot, error })
    } finally {
      if (fetched) releasePicture(fetched)
    }
  }

  /** Uploads a playing video's new frame, or a caller's refreshed picture. */
  private refreshTexture(hotspot: Hotspot): void {
    const texture = hotspot.texture
    const picture = (hotspot.video ?? hotspot.props.source) as Picture | null
    if (!texture || !picture) return
    const video = hotspot.video
    if (video) {
      if (video.readyState < 2 || video.currentTime === hotspot.videoTime) return
    } else if (!hotspot.stale) return
    const renderer = this.host.renderer
    const gl = renderer.gl
    try {
      gl.bindTexture(gl.TEXTURE_2D, texture.texture)
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture as TexImageSource)
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
      const size = pictureSizeOf(picture)
      const powerOfTwo = (n: number) => n > 0 && (n & (n - 1)) === 0
      if (!video && (renderer.caps.webgl2 || (powerOfTwo(size.width) && powerOfTwo(size.height))))
        gl.generateMipmap(gl.TEXTURE_2D)
      if (video) hotspot.videoTime = video.currentTime
      hotspot.stale = false
    } catch (error) {
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
      hotspot.unbindVideo()
      hotspot.emit('error', { hotspot, error })
    }
  }

  // ---- GL drawing ---------------------------------------------------------------------------

  private drawnInGl(hotspot: Hotspot): boolean {
    const p = hotspot.props
    return p.visible && p.opacity > 0 && hotspot.kind !== 'html'
  }

  /** Where the GL hotspots drawn for this camera lie (see hotspotBounds.ts). */
  glShapes(camera: Camera, eye: Vec3): HotspotShape[] {
    const shapes: HotspotShape[] = []
    for (const hotspot of this.ordered) {
      if (!this.drawnInGl(hotspot)) continue
      if (hotspot.kind === 'polygon') {
        this.rebuildPolygon(hotspot)
        const g = hotspot.geometry
        if (!g) continue
        const points: Vec3[] = [...g.border]
        for (let i = 0; i < g.fill.length; i += 3) points.push([g.fill[i], g.fill[i + 1], g.fill[i + 2]])
        shapes.push({ points, pad: hotspot.props.borderWidth + EDGE_PAD })
      } else if (hotspot.texture) {
        const corners = this.imageCorners(hotspot, camera, eye, false)
        if (corners) shapes.push({ points: corners, pad: EDGE_PAD })
      }
    }
    return shapes
  }

  /** Draws the GL hotspots in z order; the renderer's projection is set for the eye. */
  draw(camera: Camera, eye: Vec3, world = false): void {
    for (const hotspot of this.sorted()) {
      if (!this.drawnInGl(hotspot)) continue
      try {
        if (hotspot.kind === 'polygon') this.drawPolygon(hotspot)
        else this.drawImage(hotspot, camera, eye, world)
      } catch (error) {
        console.error('[lumivora-engine] hotspot could not be drawn', JSON.stringify(hotspot.id), error)
      }
    }
  }

  private rebuildPolygon(hotspot: Hotspot): void {
    if (!hotspot.geometryDirty) return
    hotspot.geometryDirty = false
    const gl = this.host.renderer.gl
    deleteMesh(gl, hotspot.fill)
    deleteMesh(gl, hotspot.border)
    hotspot.fill = null
    hotspot.border = null
    const p = hotspot.props
    const geometry = polygonGeometry(p.points, p.line, p.depth)
    hotspot.geometry = geometry
    if (!geometry) return
    const caps = this.host.renderer.caps
    const count = geometry.fill.length / 3
    if (count > 0) {
      const indices = count > 65535 ? new Uint32Array(count) : new Uint16Array(count)
      for (let i = 0; i < count; i++) indices[i] = i
      hotspot.fill = createMesh(gl, caps, geometry.fill, indices, 3)
    }
    const line = lineMesh(geometry.border)
    hotspot.border = createMesh(gl, caps, line.vertices, line.indices, 8)
  }

  private drawPolygon(hotspot: Hotspot): void {
    this.rebuildPolygon(hotspot)
    const p = hotspot.props
    const renderer = this.host.renderer
    const hover = hotspot.hovering
    if (hotspot.fill && !p.line) {
      const colour = hover && p.fillColorHover !== null ? p.fillColorHover : p.fillColor
      renderer.drawColor(hotspot.fill, [...colourRgb(colour), p.fillAlpha * p.opacity])
    }
    if (hotspot.border && p.borderWidth > 0) {
      const colour = hover && p.borderColorHover !== null ? p.borderColorHover : p.borderColor
      renderer.drawLines(hotspot.border, [...colourRgb(colour), p.borderAlpha * p.opacity], p.borderWidth)
    }
  }

  /** Corners TL, TR, BL, BR of an image in space for this frame, or null when it cannot be drawn. */
  private imageCorners(hotspot: Hotspot, camera: Camera, eye: Vec3, world: boolean): Vec3[] | null {
    const p = hotspot.props
    const { width, height } = hotspot.size()
    if (!(width > 0) || !(height > 0)) return null
    if (p.distorted) return boxCorners(p, width, height)
    if (world) return billboardCorners(hotspot, eye, width, height)
    // the camera may be a screenshot's, not the one of the last layout
    const a = hotspot.anchorPosition()
    const at = projectToScreen(camera, a[0] - eye[0], a[1] - eye[1], a[2] - eye[2])
    if (!at.visible) return null
    const corners: Vec3[] = []
    for (const [sx, sy] of screenRect(hotspot, at, width, height)) {
      const d = screenToDirection(camera, sx, sy)
      if (!d) return null
      const c = toCamera(camera, d, [0, 0, 0])
      if (c[2] <= 1e-6) return null
      corners.push(addVec(eye, scaleVec(d, SCREEN_PLANE / c[2])))
    }
    return corners
  }

  private drawImage(hotspot: Hotspot, camera: Camera, eye: Vec3, world: boolean): void {
    if (!hotspot.texture) return
    this.refreshTexture(hotspot)
    const corners = this.imageCorners(hotspot, camera, eye, world)
    if (!corners) return
    const renderer = this.host.renderer
    const gl = renderer.gl
    const vertices = quadVertices(corners)
    if (!hotspot.quad) {
      const indices = new Uint16Array(GRID * GRID * 6)
      let k = 0
      for (let row = 0; row < GRID; row++)
        for (let column = 0; column < GRID; column++) {
          const a = row * (GRID + 1) + column
          indices.set([a, a + GRID + 1, a + 1, a + 1, a + GRID + 1, a + GRID + 2], k)
          k += 6
        }
      hotspot.quad = createMesh(gl, renderer.caps, vertices, indices, 5)
    } else {
      gl.bindBuffer(gl.ARRAY_BUFFER, hotspot.quad.vertices)
      gl.bufferSubData(gl.ARRAY_BUFFER, 0, vertices)
    }
    const crop = hotspot.props.crop
    const t = hotspot.texture
    const uv =
      crop && t.width > 0 && t.height > 0
        ? [crop.x / t.width, crop.y / t.height, crop.w / t.width, crop.h / t.height]
        : [0, 0, 1, 1]
    renderer.drawTextured(hotspot.quad, t, hotspot.props.opacity, uv)
  }

  private freeTexture(hotspot: Hotspot): void {
    deleteTexture(this.host.renderer.gl, hotspot.texture)
    hotspot.texture = null
  }

  private freeGl(hotspot: Hotspot): void {
    const gl = this.host.renderer.gl
    this.freeTexture(hotspot)
    for (const mesh of [hotspot.quad, hotspot.fill, hotspot.border]) deleteMesh(gl, mesh)
    hotspot.quad = hotspot.fill = hotspot.border = null
    hotspot.geometryDirty = true
  }

  /** After a lost context came back: every GL object is gone, so pictures load again. */
  restoreContext(): void {
    for (const hotspot of this.ordered) {
      hotspot.texture = null
      hotspot.quad = hotspot.fill = hotspot.border = null
      hotspot.geometryDirty = true
      if (hotspot.kind === 'image') void this.loadPicture(hotspot)
    }
  }

  // ---- hit tests ----------------------------------------------------------------------------

  /** The topmost visible, enabled GL hotspot at a stage point, by the last drawn camera. */
  hitTest(x: number, y: number): Hotspot | null {
    const camera = this.host.camera()
    const eye = this.host.eye()
    let direction: Vec3 | null | undefined
    const ray = () => (direction === undefined ? (direction = screenToDirection(camera, x, y)) : direction)
    for (const { hotspot, width, height } of this.hittable()) {
      const p = hotspot.props
      if (hotspot.kind === 'polygon') {
        const d = ray()
        if (hotspot.geometry && d && directionInPolygon(hotspot.geometry, d)) return hotspot
      } else if (p.distorted) {
        const d = ray()
        if (d && rayQuad(eye, d, boxCorners(p, width, height)) !== null) return hotspot
      } else if (hotspot.screen.visible) {
        const [tl, tr, bl, br] = screenRect(hotspot, hotspot.screen, width, height)
        if (insideQuad(x, y, [tl, tr, br, bl])) return hotspot
      }
    }
    return null
  }

  /**
   * GL hotspots a pointer can hit, from the top of the z order down: visible and enabled
   * filled polygons (the outline is all a hit test needs; meshes wait for the next draw) and
   * pictures with a texture and a size.
   */
  private *hittable(): Generator<{ hotspot: Hotspot; width: number; height: number }> {
    const sorted = this.sorted()
    for (let i = sorted.length - 1; i >= 0; i--) {
      const hotspot = sorted[i]
      const p = hotspot.props
      if (!p.visible || !p.enabled || hotspot.kind === 'html') continue
      if (hotspot.kind === 'polygon') {
        if (hotspot.geometryDirty) hotspot.geometry = polygonGeometry(p.points, p.line, p.depth)
        if (!p.line && hotspot.geometry) yield { hotspot, width: 0, height: 0 }
        continue
      }
      const { width, height } = hotspot.size()
      if (hotspot.texture && width > 0 && height > 0) yield { hotspot, width, height }
    }
  }

  hitTestRay(origin: Vec3, direction: Vec3, eye: Vec3 = origin): RayHit | null {
    const d = normalise(direction)
    for (const { hotspot, width, height } of this.hittable()) {
      const p = hotspot.props
      if (hotspot.kind === 'polygon') {
        const distance = raySphereFar(origin, d, p.depth)
        if (
          distance !== null &&
          directionInPolygon(hotspot.geometry!, normalise(addVec(origin, scaleVec(d, distance))))
        )
          return { hotspot, distance }
        continue
      }
      const corners = p.distorted ? boxCorners(p, width, height) : billboardCorners(hotspot, eye, width, height)
      const distance = rayQuad(origin, d, corners)
      if (distance !== null) return { hotspot, distance }
    }
    return null
  }

  // ---- pointer routing ----------------------------------------------------------------------

  private payload(hotspot: Hotspot, x: number, y: number, event: Event | null): HotspotEvent {
    return { hotspot, x, y, originalEvent: event }
  }

  pointer(kind: 'down' | 'move' | 'up' | 'leave', x: number, y: number, event: Event | null = null): void {
    const target = kind === 'leave' ? null : this.hitTest(x, y)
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
      this.host.invalidate()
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
  pointerRay(id: string, kind: 'down' | 'move' | 'up' | 'leave', hit: RayHit | null): void {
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
      this.host.invalidate()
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

  dispose(): void {
    if (this.disposed) return
    this.clear()
    this.disposed = true
    this.container.remove()
  }
}

// ---- helpers --------------------------------------------------------------------------------

/** Screen corners TL, TR, BL, BR of a screen-aligned box: rotated about its anchor point. */
function screenRect(hotspot: Hotspot, at: { x: number; y: number }, width: number, height: number): [number, number][] {
  const p = hotspot.props
  const [ax, ay] = anchorFraction(p.anchor)
  const cx = at.x + p.ox
  const cy = at.y + p.oy
  const c = Math.cos(p.rotate * DEG)
  const s = Math.sin(p.rotate * DEG)
  return (
    [
      [0, 0],
      [width, 0],
      [0, height],
      [width, height],
    ] as const
  ).map(([x, y]) => {
    const lx = x - ax * width
    const ly = y - ay * height
    return [cx + lx * c - ly * s, cy + lx * s + ly * c] as [number, number]
  })
}

/** A screen-aligned picture seen in space: a quad at its anchor facing the eye. */
function billboardCorners(hotspot: Hotspot, eye: Vec3, width: number, height: number): Vec3[] {
  const p = hotspot.props
  const anchor = hotspot.anchorPosition()
  const n = normalise(subVec(anchor, eye))
  let right = normalise([n[2], 0, -n[0]])
  if (right[0] === 0 && right[2] === 0) right = [1, 0, 0]
  let down = cross(n, right)
  if (p.rotate !== 0) {
    const c = Math.cos(p.rotate * DEG)
    const s = Math.sin(p.rotate * DEG)
    const r = addVec(scaleVec(right, c), scaleVec(down, s))
    down = addVec(scaleVec(down, c), scaleVec(right, -s))
    right = r
  }
  const [ax, ay] = anchorFraction(p.anchor)
  const at = (x: number, y: number): Vec3 =>
    addVec(anchor, addVec(scaleVec(right, (x - ax * width + p.ox) * 2), scaleVec(down, (y - ay * height + p.oy) * 2)))
  return [at(0, 0), at(width, 0), at(0, height), at(width, height)]
}

/** An 8 x 8 grid between four corners, with uv, as (x, y, z, u, v) rows. */
function quadVertices([tl, tr, bl, br]: Vec3[]): Float32Array {
  const out = new Float32Array((GRID + 1) * (GRID + 1) * 5)
  let k = 0
  for (let row = 0; row <= GRID; row++) {
    const v = row / GRID
    for (let column = 0; column <= GRID; column++) {
      const u = column / GRID
      for (let axis = 0; axis < 3; axis++) {
        const top = tl[axis] + (tr[axis] - tl[axis]) * u
        const bottom = bl[axis] + (br[axis] - bl[axis]) * u
        out[k++] = top + (bottom - top) * v
      }
      out[k++] = u
      out[k++] = v
    }
  }
  return out
}
