// The viewer's ground floor: the stage element and canvas, the state every feature shares,
// the view and its constraints, events and the stage's size. The features above it
// (viewerMotion, viewerDrawing, viewerWalks, viewerScenes, viewerFrames, viewerPointers) each
// add one concern; the methods declared abstract here are theirs.
import {
  buildCamera,
  pixelsPerRadianAtCentre,
  type Camera,
  type ProjectionUniforms,
  type ScreenTile,
  type Vec3,
} from './camera'
import { Autorotate } from './autorotate'
import { Controls, type ControlSettings } from './controls'
import type { Easing } from './easing'
import { Emitter } from './emitter'
import { HotspotLayer, type Hotspot } from './hotspots'
import { LoadQueue } from './loadQueue'
import { Renderer, type RenderTarget, type UniformValue } from './renderer'
import type { Scene, SourceFactory } from './scene'
import { isTouchDevice, MIB, type PictureSource, type SourceHost } from './source'
import type { Blend } from './transitions'
import { Tweener } from './tweener'
import { ViewController } from './viewController'
import {
  applyViewProps,
  constrainView,
  copyViewState,
  defaultViewState,
  detectDesktop,
  snapPixelRatio,
  zoomFov,
  type Extent,
  type ViewState,
} from './viewState'
import type { DepthField } from './walk'
import { WalkRun } from './walkRun'
import { VrController, type VrHost } from './vr'

export interface ViewerOptions {
  label?: string
  preserveDrawingBuffer?: boolean
  antialias?: boolean
  controls?: Partial<ControlSettings>
  sources?: Record<string, SourceFactory>
  maxPixelRatio?: number
}

export interface LookToOptions {
  duration?: number
  easing?: string | Easing
  longWay?: boolean
  interruptible?: boolean
  motion?: { accel: number; brake: number; maxSpeed: number }
}

export interface ScreenshotOptions {
  width: number
  height: number
  crop?: { x: number; y: number; w: number; h: number }
  hotspots?: boolean
  type?: string
  quality?: number
}

export interface DrawView {
  camera: Camera
  projection: (eye: Vec3, tile?: ScreenTile | null) => ProjectionUniforms
  eyeOffset: Vec3
  /** Hotspots drawn in space (VR) rather than on the screen. */
  world?: boolean
}

export interface TransitionState {
  transition: Blend
  start: number
  target: RenderTarget | null
  started: boolean
}

export interface PendingLoad {
  resolve: () => void
  reject: (error: unknown) => void
  token: number
}

const VIEW_KEY_FIELDS = [
  'yaw',
  'pitch',
  'roll',
  'fov',
  'fovType',
  'distortion',
  'distortionFovLink',
  'stereographic',
  'architectural',
  'tx',
  'ty',
  'tz',
] as const

export abstract class ViewerCore {
  readonly __v_skip = true
  readonly root: HTMLDivElement
  readonly canvas: HTMLCanvasElement
  readonly renderer: Renderer
  readonly controls: Controls
  readonly view: ViewController
  readonly autorotate = new Autorotate()
  readonly sourceHost: SourceHost
  readonly hotspots: HotspotLayer
  readonly vr: VrController
  state: ViewState
  source: PictureSource | null = null
  scene: Scene | null = null

  protected readonly options: ViewerOptions
  protected readonly container: HTMLElement
  protected readonly desktop = detectDesktop()
  protected readonly motion = new Tweener(() => performance.now() / 1000)
  protected readonly tweens = new Tweener(() => performance.now() / 1000)
  protected readonly queue = new LoadQueue(16)
  protected readonly events = new Emitter()
  protected outgoing: { source: PictureSource; scene: Scene | null } | null = null
  protected transition: TransitionState | null = null
  protected walk: WalkRun | null = null
  protected depthField: DepthField | null = null
  /** Motion-blur strength of a walk (0 outside walks). */
  protected readonly exposure = { value: 0 }
  protected trail: { frame: RenderTarget; trails: [RenderTarget, RenderTarget]; primed: boolean } | null = null
  protected filter: { fragment: string; uniforms: Record<string, UniformValue> } | null = null
  protected filterTarget: RenderTarget | null = null
  protected readonly frameCallbacks = new Set<(info: { frame: number; time: number }) => unknown>()
  protected loadToken = 0
  protected pendingLoad: PendingLoad | null = null
  width = 1
  height = 1
  protected ratio = 1
  camera: Camera
  protected dirty = true
  protected raf = 0
  protected lastTime: number | null = null
  protected frameCount = 0
  protected lastViewKey = ''
  protected interruptibleMotion = false
  protected loopPaused = false
  protected inFrame = false
  protected destroyed = false
  protected pointerDown: { x: number; y: number; time: number; id: number; button: number; released: boolean } | null =
    null
  // A press released in place was already reported as a click: the browser's own click, if it
  // sends one, is the same gesture.
  protected clickedOnRelease = false
  protected lastClick: { time: number; x: number; y: number } | null = null
  protected resizeObserver: ResizeObserver | null = null
  protected readonly unbind: (() => void)[] = []

  constructor(container: HTMLElement, options: ViewerOptions = {}) {
    this.options = options
    this.container = container
    this.state = copyViewState(defaultViewState(this.desktop))
    const root = document.createElement('div')
    root.className = 'lumivora-viewer'
    Object.assign(root.style, {
      position: 'absolute',
      inset: '0',
      overflow: 'hidden',
      touchAction: 'none',
      userSelect: 'none',
      webkitUserSelect: 'none',
      webkitTapHighlightColor: 'transparent',
      background: '#000',
      outline: 'none',
    })
    const canvas = document.createElement('canvas')
    Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block' })
    canvas.setAttribute('role', 'img')
    canvas.setAttribute('aria-label', options.label ?? 'Panorama')
    root.appendChild(canvas)
    if (getComputedStyle(container).position === 'static') container.style.position = 'relative'
    container.insertBefore(root, container.firstChild)
    this.root = root
    this.canvas = canvas
    const dpr = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1
    try {
      this.renderer = new Renderer(canvas, {
        antialias: options.antialias ?? dpr < 2,
        preserveDrawingBuffer: options.preserveDrawingBuffer ?? false,
      })
    } catch (error) {
      root.remove()
      throw error
    }
    const touch = isTouchDevice()
    this.sourceHost = {
      renderer: this.renderer,
      queue: this.queue,
      invalidate: () => this.invalidate(),
      memoryBudget: (touch ? 160 : 400) * MIB,
      maxPictureSide: Math.min(2 * this.renderer.caps.maxTextureSize, touch ? 8192 : 16384),
      desktop: this.desktop,
      busyFor: () => Math.max(this.walkTimeLeft(), this.blendTimeLeft()),
    }
    this.camera = this.stageCamera()
    this.hotspots = new HotspotLayer({
      renderer: this.renderer,
      invalidate: () => this.invalidate(),
      camera: () => this.camera,
      eye: () => [this.state.tx, this.state.ty, this.state.tz],
      tween: (target, values, duration, easing, onUpdate) =>
        this.tweens.tween(target, values, { duration, easing, onUpdate: () => (onUpdate(), this.invalidate()) }),
    })
    root.appendChild(this.hotspots.container)
    this.controls = new Controls({
      element: root,
      getView: () => this.state,
      setView: (partial) => {
        this.stopInterruptibleMotion()
        this.applyView(partial)
      },
      getScale: () => pixelsPerRadianAtCentre(this.stageCamera()),
      zoomFov: (fov, factor) => this.zoomFov(fov, factor),
      onUserMotion: () => {
        this.autorotate.interrupt()
        this.stopInterruptibleMotion()
        this.events.emit('userinput')
      },
      invalidate: () => this.invalidate(),
      hitHotspot: (e) => this.hotspotTakesPress(e),
      pressOnContent: (e) => !!this.htmlHotspotAt(e.target),
    })
    Object.assign(this.controls.settings, options.controls ?? {})
    this.view = new ViewController(this)
    this.vr = new VrController(this.vrHost())
    this.bindPointers()
    this.measure()
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.measure())
      this.resizeObserver.observe(container)
      this.resizeObserver.observe(root)
    }
    this.listen(canvas, 'webglcontextlost', (e) => e.preventDefault())
    this.listen(canvas, 'webglcontextrestored', () => {
      this.renderer.restoreContext()
      // targets made before the loss are gone with it
      this.filterTarget = null
      this.trail = null
      if (this.transition) this.transition.target = null
      this.endWalk()
      this.hotspots.restoreContext()
      if (this.scene)
        this.load({ ...this.scene, transition: 'NOBLEND', keepView: true, preload: false }).catch(() => undefined)
    })
    this.invalidate()
  }

  protected listen(
    target: EventTarget,
    name: string,
    fn: (e: Event) => void,
    options?: AddEventListenerOptions | boolean,
  ) {
    target.addEventListener(name, fn, options)
    this.unbind.push(() => target.removeEventListener(name, fn, options))
  }

  // ---- view -------------------------------------------------------------------------------

  protected stageSize() {
    return { width: this.width, height: this.height }
  }

  protected extent(): Extent | null {
    return (
      (this.outgoing && this.transition && !this.transition.started ? this.outgoing.source : this.source)?.extent ??
      null
    )
  }

  constrain(): boolean {
    return constrainView(this.state, this.stageSize(), this.extent())
  }

  /** Validates, constrains and requests a frame. */
  applyView(partial: Partial<Record<keyof ViewState, unknown>>): void {
    applyViewProps(this.state, partial)
    this.constrain()
    this.invalidate()
  }

  stageCamera(state: ViewState = this.state, width = this.width, height = this.height): Camera {
    return buildCamera({ ...state, width, height })
  }

  zoomFov(fov: number, factor: number): number {
    return zoomFov(fov, factor, this.state, this.stageSize())
  }

  protected viewKey(): string {
    return [...VIEW_KEY_FIELDS.map((k) => this.state[k]), this.width, this.height].join(':')
  }

  protected eye(): Vec3 {
    return [this.state.tx, this.state.ty, this.state.tz]
  }

  // ---- events -----------------------------------------------------------------------------

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  on(name: string, fn: (payload?: any) => void) {
    return this.events.on(name, fn)
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  once(name: string, fn: (payload?: any) => void) {
    return this.events.once(name, fn)
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  off(name: string, fn: (payload?: any) => void): void {
    this.events.off(name, fn)
  }

  onFrame(fn: (info: { frame: number; time: number }) => unknown): () => void {
    this.frameCallbacks.add(fn)
    this.invalidate()
    return () => this.frameCallbacks.delete(fn)
  }

  resize(): void {
    this.measure()
    this.invalidate()
  }

  protected measure(): void {
    if (this.destroyed) return
    const width = Math.max(1, this.root.clientWidth || this.container.clientWidth)
    const height = Math.max(1, this.root.clientHeight || this.container.clientHeight)
    const device = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1
    let ratio = Math.min(this.options.maxPixelRatio ?? Infinity, device || 1) || 1
    ratio = snapPixelRatio(width, ratio, this.desktop)
    if (width === this.width && height === this.height && ratio === this.ratio) return
    this.width = width
    this.height = height
    this.ratio = ratio
    this.renderer.setSize(width, height, ratio)
    this.constrain()
    this.events.emit('resize', { width, height })
    this.drawNow()
  }

  abstract invalidate(): void
  abstract drawNow(): void
  abstract load(scene: Scene): Promise<void>
  abstract endWalk(): void
  protected abstract stopInterruptibleMotion(): void
  protected abstract walkTimeLeft(): number

  /** Milliseconds left of the blend to the new scene: a long upload now would stall it. */
  protected blendTimeLeft(): number {
    const t = this.transition
    if (!t?.started) return 0
    return Math.max(0, ((t.transition.duration ?? 0) - (performance.now() / 1000 - t.start)) * 1000)
  }
  protected abstract htmlHotspotAt(target: EventTarget | null): Hotspot | null
  protected abstract hotspotTakesPress(e: PointerEvent): boolean
  protected abstract bindPointers(): void
  protected abstract vrHost(): VrHost
}
