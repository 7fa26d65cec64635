// The panorama viewer: one WebGL canvas in a host element showing a scene, with animated
// view changes, scene blends and input. Frames are drawn only when something changed.
import {
  buildCamera,
  directionOf,
  normaliseYaw,
  pixelsPerRadianAtCentre,
  projectionUniforms,
  projectToScreen,
  screenToDirection,
  SPHERE_RADIUS,
  yawPitchOf,
  type Camera,
  type ProjectionUniforms,
  type ScreenTile,
  type Vec3,
} from './camera'
import { Autorotate, type AutorotateSettings } from './autorotate'
import { Controls, type ControlSettings } from './controls'
import { motionProfile, type Easing } from './easing'
import { Emitter } from './emitter'
import { HotspotLayer, type Hotspot, type HotspotDefinition } from './hotspots'
import { LoadQueue } from './loadQueue'
import { abortError, fetchPicture, isAbort, pictureSize, releasePicture } from './pictures'
import { Renderer, type RenderTarget, type UniformValue } from './renderer'
import { createSource, type Scene, type SourceFactory } from './scene'
import { isTouchDevice, MIB, type PictureSource, type SourceHost } from './source'
import { parseTransition, transitionDraws, type Blend } from './transitions'
import { Tweener } from './tweener'
import { ViewController } from './viewController'
import {
  applyViewProps,
  constrainView,
  convertFov,
  copyViewState,
  defaultViewState,
  detectDesktop,
  snapPixelRatio,
  zoomFov,
  type Extent,
  type ViewState,
} from './viewState'
import {
  decodeDepthMap,
  parseDepthMap,
  parseWalk,
  walkCubeSize,
  type DepthField,
  type DepthMap,
  type Walk,
} from './walk'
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

interface DrawView {
  camera: Camera
  projection: (eye: Vec3, tile?: ScreenTile | null) => ProjectionUniforms
  eyeOffset: Vec3
  /** Hotspots drawn in space (VR) rather than on the screen. */
  world?: boolean
}

interface TransitionState {
  transition: Blend
  start: number
  target: RenderTarget | null
  started: boolean
}

interface PendingLoad {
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

const CLICK_SLOP = 6
const DOUBLE_CLICK_MS = 350
const DOUBLE_CLICK_PX = 20

export function createViewer(container: HTMLElement, options: ViewerOptions = {}): Viewer {
  return new Viewer(container, options)
}

export class Viewer {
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

  private readonly options: ViewerOptions
  private readonly container: HTMLElement
  private readonly desktop = detectDesktop()
  private readonly motion = new Tweener(() => performance.now() / 1000)
  private readonly tweens = new Tweener(() => performance.now() / 1000)
  private readonly queue = new LoadQueue(16)
  private readonly events = new Emitter()
  private outgoing: { source: PictureSource; scene: Scene | null } | null = null
  private transition: TransitionState | null = null
  private walk: WalkRun | null = null
  private depthField: DepthField | null = null
  /** Motion-blur strength of a walk (0 outside walks). */
  private readonly exposure = { value: 0 }
  private trail: { frame: RenderTarget; trails: [RenderTarget, RenderTarget]; primed: boolean } | null = null
  private filter: { fragment: string; uniforms: Record<string, UniformValue> } | null = null
  private filterTarget: RenderTarget | null = null
  private readonly frameCallbacks = new Set<(info: { frame: number; time: number }) => unknown>()
  private loadToken = 0
  private pendingLoad: PendingLoad | null = null
  width = 1
  height = 1
  private ratio = 1
  camera: Camera
  private dirty = true
  private raf = 0
  private lastTime: number | null = null
  private frameCount = 0
  private lastViewKey = ''
  private interruptibleMotion = false
  private loopPaused = false
  private inFrame = false
  private destroyed = false
  private pointerDown: { x: number; y: number; time: number; id: number; button: number; released: boolean } | null =
    null
  // A press released in place was already reported as a click: the browser's own click, if it
  // sends one, is the same gesture.
  private clickedOnRelease = false
  private lastClick: { time: number; x: number; y: number } | null = null
  private resizeObserver: ResizeObserver | null = null
  private readonly unbind: (() => void)[] = []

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
      busyFor: () => this.walkTimeLeft(),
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

  private listen(
    target: EventTarget,
    name: string,
    fn: (e: Event) => void,
    options?: AddEventListenerOptions | boolean,
  ) {
    target.addEventListener(name, fn, options)
    this.unbind.push(() => target.removeEventListener(name, fn, options))
  }

  // ---- view -------------------------------------------------------------------------------

  private stageSize() {
    return { width: this.width, height: this.height }
  }

  private extent(): Extent | null {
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

  private viewKey(): string {
    return [...VIEW_KEY_FIELDS.map((k) => this.state[k]), this.width, this.height].join(':')
  }

  private stopInterruptibleMotion(): void {
    if (this.interruptibleMotion) this.stopMotion()
  }

  stopMotion(): void {
    this.motion.stopAll()
    this.interruptibleMotion = false
  }

  tweenView(
    values: Partial<
      Record<'yaw' | 'pitch' | 'roll' | 'fov' | 'tx' | 'ty' | 'tz' | 'distortion' | 'architectural', number>
    >,
    duration: number,
    easing?: string | Easing,
  ): Promise<boolean> {
    const s = this.state as unknown as Record<string, number>
    const current: Record<string, number> = {}
    for (const key of Object.keys(values)) current[key] = s[key]
    return this.motion.tween(current, values as Record<string, number>, {
      duration,
      easing,
      onUpdate: () => this.applyView(current),
    })
  }

  lookTo(target: { yaw?: number; pitch?: number; fov?: number }, options: LookToOptions = {}): Promise<boolean> {
    this.stopMotion()
    const s = this.state
    const goal: { yaw: number; pitch?: number; fov?: number } = { yaw: s.yaw }
    let difference = 0
    if (typeof target.yaw === 'number' && Number.isFinite(target.yaw)) {
      difference = normaliseYaw(target.yaw - s.yaw)
      if (options.longWay && difference !== 0) difference += difference > 0 ? -360 : 360
      goal.yaw = s.yaw + difference
    }
    if (typeof target.pitch === 'number' && Number.isFinite(target.pitch)) goal.pitch = target.pitch
    if (typeof target.fov === 'number' && Number.isFinite(target.fov)) goal.fov = target.fov
    const a = directionOf(s.yaw, s.pitch)
    const b = directionOf(goal.yaw, goal.pitch ?? s.pitch)
    let distance = (Math.acos(Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]))) * 180) / Math.PI
    if (options.longWay) distance = Math.max(distance, Math.abs(difference))
    if (goal.fov !== undefined) distance = Math.max(distance, Math.abs(goal.fov - s.fov))
    let duration = options.duration
    let easing = options.easing
    if (duration === undefined && options.motion) {
      const profile = motionProfile(distance, options.motion.accel, options.motion.brake, options.motion.maxSpeed)
      duration = profile.duration
      easing ??= profile.easing
    }
    duration ??= Math.min(3, 2 * Math.sqrt(distance / 720) + 0.1)
    easing ??= 'easeInOutQuad'
    this.interruptibleMotion = options.interruptible !== false
    this.autorotate.interrupt()
    return this.tweenView(goal, duration, easing).then((finished) => {
      if (!this.motion.active) this.interruptibleMotion = false
      return finished
    })
  }

  tween(target: object, values: Record<string, number>, duration: number, easing?: string | Easing): Promise<boolean> {
    return this.tweens.tween(target, values, { duration, easing, onUpdate: () => this.invalidate() })
  }

  setAutorotate(settings: Partial<AutorotateSettings>): void {
    this.autorotate.configure(settings)
    this.invalidate()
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

  // ---- loading ----------------------------------------------------------------------------

  load(scene: Scene): Promise<void> {
    if (this.destroyed) return Promise.reject(new Error('The viewer is destroyed'))
    const token = ++this.loadToken
    this.abortPending()
    const blend = parseTransition(scene.transition)
    const hadFrame = this.frameCount > 0
    // in a headset every blended scene change is a walk on the spot: flat snapshots cannot be shown there
    const vrWalk =
      this.vr.presenting && !scene.walk && blend.type !== 'none'
        ? { kind: 'sphere', yaw: 0, distance: 0, duration: blend.duration ?? 1 }
        : null
    const walk = parseWalk(vrWalk ?? scene.walk)
    const walking = !!this.walk
    const pendingSnapshot = this.transition && !this.transition.started && this.transition.target
    const preload =
      !!scene.preload && !walk && !walking && !!(this.outgoing || this.source) && hadFrame && !pendingSnapshot
    const previous = {
      yaw: this.state.yaw,
      pitch: this.state.pitch,
      fov: this.state.fov,
      fovType: this.state.fovType,
      mfovRatio: this.state.mfovRatio,
    }

    let run: WalkRun | null = null
    if (walk && !walking && this.source && hadFrame)
      run = this.captureWalk(walk, vrWalk ? { type: 'fade', duration: blend.duration, easing: blend.easing } : blend)

    let snapshot: RenderTarget | null = null
    if (!preload) {
      if (pendingSnapshot && this.transition) {
        snapshot = this.transition.target
        this.transition.target = null
      } else if (this.source && hadFrame && !run) {
        // a walk cut short is blended from what it showed
        snapshot = this.snapshot()
      }
      this.endTransition()
    }
    this.endWalk()

    if (preload && this.outgoing) this.source?.dispose()
    else if (preload && this.source) this.outgoing = { source: this.source, scene: this.scene }
    else {
      this.outgoing?.source.dispose()
      this.outgoing = null
      this.source?.dispose()
    }
    this.source = null
    this.queue.clear()

    const keep = scene.keepHotspots ?? 'kept'
    if (keep === 'kept') this.hotspots.clear({ keepKept: true })
    else if (keep !== 'all') this.hotspots.clear()
    if (!scene.keepView) {
      const { tx, ty, tz } = this.state
      this.state = { ...copyViewState(defaultViewState(this.desktop)), tx, ty, tz }
    }
    if (!preload) {
      this.stopMotion()
      this.controls.stop()
      this.autorotate.interrupt()
    }
    applyViewProps(this.state, scene.view ?? {})
    if (run) {
      applyViewProps(this.state, {
        yaw: previous.yaw + run.walk.headingOffset,
        pitch: previous.pitch,
        fov: convertFov(previous.fov, previous, this.state, this.stageSize()),
      })
      this.walk = run
      this.state.tx = run.start[0]
      this.state.ty = run.start[1]
      this.state.tz = run.start[2]
      this.tweens.stop(this.exposure)
      this.exposure.value = 0
    }
    this.depthField = null
    this.scene = scene
    this.transition = run ? null : { transition: blend, start: 0, target: snapshot, started: false }

    let source: PictureSource
    try {
      source = createSource(this.sourceHost, scene.image, this.options.sources)
    } catch (error) {
      this.restoreOutgoing()
      // No source will ever become ready to start the blend: drop it, or the loop redraws forever.
      this.endTransition(false)
      this.events.emit('sceneerror', { scene, error })
      return Promise.reject(error)
    }
    this.source = source
    this.constrain()
    this.lastViewKey = ''
    this.events.emit('scenestart', scene)

    const promise = new Promise<void>((resolve, reject) => {
      this.pendingLoad = { resolve, reject, token }
    })
    const pending = this.pendingLoad
    let readied = false
    let completeDeferred = false
    const complete = () => {
      if (token !== this.loadToken) return
      this.events.emit('viewload')
      if (this.pendingLoad === pending && pending) {
        this.pendingLoad = null
        this.events.emit('sceneload', scene)
        pending.resolve()
      }
    }
    source.onComplete = () => {
      if (readied) complete()
      else completeDeferred = true
    }
    const depthMap = parseDepthMap(scene.depthMap)
    const depthLoad = depthMap ? this.loadDepthField(depthMap, token) : Promise.resolve()
    const waitFor = run?.walk.kind === 'depth' ? Promise.all([source.ready, depthLoad]) : source.ready
    waitFor.then(
      () => {
        if (token !== this.loadToken) return
        this.retireOutgoing()
        this.constrain()
        if (this.transition && !this.transition.started) {
          this.transition.started = true
          this.transition.start = performance.now() / 1000
        }
        if (this.walk && !this.walk.started) this.startWalk(this.depthField)
        readied = true
        this.events.emit('sceneready', scene)
        this.invalidate()
        if (completeDeferred) complete()
      },
      (error) => {
        if (token !== this.loadToken || isAbort(error)) return
        this.endTransition()
        this.endWalk()
        this.restoreOutgoing()
        this.events.emit('sceneerror', { scene, error })
        if (this.pendingLoad === pending && pending) {
          this.pendingLoad = null
          pending.reject(error)
        }
      },
    )
    this.invalidate()
    return promise
  }

  private abortPending(): void {
    const pending = this.pendingLoad
    this.pendingLoad = null
    pending?.reject(abortError('The scene load was replaced by another'))
  }

  private retireOutgoing(): void {
    if (!this.outgoing) return
    const t = this.transition
    if (t && !t.started && !t.target && t.transition.type !== 'none') t.target = this.snapshot()
    this.outgoing.source.dispose()
    this.outgoing = null
  }

  private restoreOutgoing(): void {
    if (!this.outgoing) return
    this.source?.dispose()
    this.source = this.outgoing.source
    this.scene = this.outgoing.scene
    this.outgoing = null
    this.endTransition(false)
    this.constrain()
    this.invalidate()
  }

  private endTransition(announce = true): void {
    const t = this.transition
    if (!t) return
    this.transition = null
    this.renderer.deleteTarget(t.target)
    if (announce && t.started) this.events.emit('transitionend', this.scene)
  }

  // ---- walks ------------------------------------------------------------------------------

  /** Captures the scene on screen for a walk into the scene being loaded. */
  private captureWalk(walk: Walk, blend: Blend): WalkRun | null {
    const shown = this.outgoing?.source ?? this.source
    const gl = this.renderer.gl
    const run = new WalkRun(
      this.renderer,
      walk,
      blend,
      walkCubeSize(gl.drawingBufferWidth, this.renderer.caps.maxTextureSize),
    )
    try {
      run.capture(shown, this.depthField)
    } catch (error) {
      run.dispose()
      console.warn('[lumivora-engine] walk capture failed', error)
      return null
    }
    return run
  }

  /** Starts the walk of the current scene once its picture (and depth map) are there. */
  startWalk(depthField: DepthField | null = this.depthField): void {
    const run = this.walk
    if (!run || run.started || !this.source) return
    try {
      run.begin(this.source, depthField, performance.now() / 1000)
    } catch (error) {
      console.warn('[lumivora-engine] walk could not start', error)
      this.endWalk()
      return
    }
    Object.assign(run.camera, { tx: run.start[0], ty: run.start[1], tz: run.start[2] })
    void this.tweens
      .tween(
        run.camera,
        { tx: 0, ty: 0, tz: 0 },
        {
          duration: run.walk.duration,
          easing: run.walk.easing,
          onUpdate: () => {
            if (this.walk !== run) return
            this.state.tx = run.camera.tx
            this.state.ty = run.camera.ty
            this.state.tz = run.camera.tz
            this.invalidate()
          },
        },
      )
      .then((finished) => {
        if (!finished || this.walk !== run) return
        this.state.tx = this.state.ty = this.state.tz = 0
        this.invalidate()
      })
    this.invalidate()
  }

  endWalk(): void {
    const run = this.walk
    if (!run) return
    this.walk = null
    this.tweens.stop(run.camera)
    if (this.exposure.value !== 0)
      void this.tweens.tween(
        this.exposure,
        { value: 0 },
        { duration: 0.1, easing: 'linear', onUpdate: () => this.invalidate() },
      )
    this.state.tx = this.state.ty = this.state.tz = 0
    run.dispose()
    this.invalidate()
    if (run.started) this.events.emit('transitionend', this.scene)
  }

  private walkTimeLeft(): number {
    const run = this.walk
    if (!run?.started) return 0
    return Math.max(0, (run.walk.duration - run.elapsed(performance.now() / 1000)) * 1000)
  }

  /** Loads a depth map; while `token` is the current load its field becomes the scene's. */
  private async loadDepthField(map: DepthMap, token: number): Promise<void> {
    let picture = null
    try {
      picture = await fetchPicture(map.url)
      if (token !== this.loadToken) return
      const { width, height } = pictureSize(picture)
      const canvas = document.createElement('canvas')
      canvas.width = width
      canvas.height = height
      const context = canvas.getContext('2d', { willReadFrequently: true })
      if (!context) throw new Error('no 2D canvas for the depth map')
      context.drawImage(picture as CanvasImageSource, 0, 0)
      this.depthField = decodeDepthMap(context.getImageData(0, 0, width, height).data, width, height, map)
    } catch (error) {
      if (token === this.loadToken) console.warn('[lumivora-engine] depth map failed', JSON.stringify(map.url), error)
    } finally {
      releasePicture(picture)
    }
  }

  /** Replaces the current scene's depth map (null clears it). */
  setDepthMap(depthMap: unknown): Promise<void> {
    if (!this.scene) return Promise.resolve()
    this.scene = { ...this.scene, depthMap: depthMap ?? undefined }
    const map = parseDepthMap(depthMap)
    this.depthField = null
    return map ? this.loadDepthField(map, this.loadToken) : Promise.resolve()
  }

  /** One frame of a walk: ends it when over, else follows the new picture and the blur. */
  private stepWalk(now: number): boolean {
    const run = this.walk
    if (!run) return false
    if (!run.started) return true
    if (run.elapsed(now) >= run.length) {
      this.endWalk()
      this.dirty = true
      return false
    }
    run.refresh(this.source)
    this.exposure.value = run.exposure(now)
    return true
  }

  viewLoaded(timeoutMs = 20000): Promise<boolean> {
    return new Promise<boolean>((resolve) => {
      let done = false
      const finish = (value: boolean) => {
        if (done) return
        done = true
        clearTimeout(timer)
        offLoad()
        offFrame()
        resolve(value)
      }
      const offLoad = this.events.once('viewload', () => finish(true))
      const offFrame = this.onFrame(() => {
        if (!this.source) finish(false)
        else if (this.source.loadState >= 3) finish(true)
        return false
      })
      const timer = setTimeout(() => finish((this.source?.loadState ?? 0) >= 3), timeoutMs)
      this.dirty = true
      this.invalidate()
    })
  }

  // ---- render loop ------------------------------------------------------------------------

  invalidate(): void {
    this.dirty = true
    if (this.raf || this.destroyed || this.loopPaused || this.inFrame) return
    this.raf = requestAnimationFrame((t) => this.tick(t))
  }

  private tick(time: number): void {
    this.raf = 0
    if (this.destroyed || this.loopPaused) return
    this.inFrame = true
    let work: boolean
    try {
      work = this.step(time)
    } finally {
      this.inFrame = false
    }
    if (work || this.dirty) this.raf = requestAnimationFrame((t) => this.tick(t))
    else this.lastTime = null
  }

  private step(time: number, customDraw: (() => void) | null = null): boolean {
    const dt = this.lastTime === null ? 0 : Math.min(0.1, Math.max(0, (time - this.lastTime) / 1000))
    this.lastTime = time
    this.motion.update(time / 1000)
    this.tweens.update(time / 1000)
    const controlsActive = this.controls.update(dt)
    const presenting = this.vr.presenting
    if (!presenting) {
      const change = this.autorotate.update(dt, this.state)
      if (change) applyViewProps(this.state, change)
      this.constrain()
    }
    const work =
      controlsActive ||
      (!presenting && this.autorotate.active) ||
      this.motion.active ||
      this.tweens.active ||
      this.hotspots.animating

    const camera = presenting ? this.vrCamera() : this.stageCamera()
    const key = this.viewKey()
    const keyChanged = key !== this.lastViewKey
    if (keyChanged) this.events.emit('viewchange', this.state)

    let blending = false
    const t = this.transition
    if (t && !t.started) blending = true
    else if (t && t.started) {
      const draws = t.target
        ? transitionDraws(t.transition, time / 1000 - t.start, t.target.texture, this.width / this.height)
        : transitionDraws(t.transition, time / 1000 - t.start, null, this.width / this.height)
      if (draws && draws.draws.length) blending = true
      else {
        // the last blended frame is still on screen: draw the plain new scene once more
        this.endTransition()
        this.dirty = true
      }
    }

    if (this.stepWalk(time / 1000)) blending = true

    if (presenting || keyChanged || this.dirty || blending) {
      this.dirty = false
      this.lastViewKey = key
      this.camera = camera
      const pixelRatio = presenting ? 1 : this.renderer.pixelRatio
      this.source?.update({ camera, pixelRatio, frame: this.frameCount })
      this.outgoing?.source.update({ camera, pixelRatio, frame: this.frameCount })
      const view = this.drawView(camera)
      if (customDraw) customDraw()
      else if (this.vr.mode === 'stereo') this.vr.drawStereo()
      else if (this.exposure.value > 0.001) this.drawExposure(view)
      else {
        this.releaseTrail()
        if (this.filter) this.drawFiltered(view)
        else {
          this.releaseFilterTarget()
          this.draw(view, null, true)
        }
      }
      if (!presenting) {
        this.hotspots.layout(camera, this.eye())
        this.root.style.cursor = this.hotspots.hoverCursor || (this.controls.dragging ? 'move' : 'default')
      }
      this.frameCount++
      if (keyChanged) {
        // where the view stands, for the page and its tests: yaw, pitch and field of view in degrees
        this.root.dataset.view = `${this.state.yaw.toFixed(2)} ${this.state.pitch.toFixed(2)} ${this.state.fov.toFixed(2)}`
        this.events.emit('viewchanged', this.state)
      }
      const info = { frame: this.frameCount, time }
      this.events.emit('frame', info)
      for (const fn of [...this.frameCallbacks]) {
        let keep: unknown
        try {
          keep = fn(info)
        } catch (error) {
          console.error('[lumivora-engine] frame callback failed', error)
        }
        if (keep === false) this.frameCallbacks.delete(fn)
      }
    }
    return work || blending || this.frameCallbacks.size > 0 || this.dirty || presenting
  }

  /** The camera that picks picture detail while presenting: a square 100-degree view. */
  private vrCamera(): Camera {
    const side = Math.min(this.renderer.caps.maxTextureSize, 2048)
    return this.stageCamera({ ...this.state, fov: 100, fovType: 'VFOV', distortion: 0, architectural: 0 }, side, side)
  }

  private vrHost(): VrHost {
    return {
      renderer: this.renderer,
      root: this.root,
      hotspots: this.hotspots,
      controls: this.controls,
      head: () => ({ yaw: this.state.yaw, pitch: this.state.pitch, roll: this.state.roll }),
      setHead: (yaw, pitch, roll) => {
        this.state.yaw = normaliseYaw(yaw)
        this.state.pitch = Math.max(-90, Math.min(90, pitch))
        this.state.roll = roll
        this.invalidate()
      },
      position: () => this.eye(),
      frame: (time, draw) => {
        if (this.destroyed) return
        this.inFrame = true
        try {
          this.step(time, draw)
        } finally {
          this.inFrame = false
        }
      },
      drawEye: (view, target) => this.draw(view, target, true, false),
      click: (yaw, pitch, event) =>
        this.events.emit('click', {
          x: Number.NaN,
          y: Number.NaN,
          yaw,
          pitch,
          originalEvent: event ?? new MouseEvent('click'),
        }),
      emit: (name) => this.events.emit(name),
      pauseLoop: (paused) => {
        this.loopPaused = paused
        if (!paused) this.invalidate()
      },
      invalidate: () => this.invalidate(),
    }
  }

  private eye(): Vec3 {
    return [this.state.tx, this.state.ty, this.state.tz]
  }

  private drawView(camera: Camera): DrawView {
    return { camera, projection: (eye, tile) => projectionUniforms(camera, eye, tile), eyeOffset: [0, 0, 0] }
  }

  /** Draws the scene (and the blend over it when fading) into a target or the screen. */
  private draw(
    view: DrawView,
    target: RenderTarget | null,
    withHotspots: boolean,
    fading = target === null,
    forceSource = false,
    tile: ScreenTile | null = null,
  ): void {
    const renderer = this.renderer
    if (this.walk) return this.drawWalk(view, target, withHotspots, tile)
    renderer.begin(view.projection([0, 0, 0], tile), target)
    const t = this.transition
    const pending = !!t && !t.started
    if (pending && this.outgoing) this.outgoing.source.draw(1, fading)
    else if (!pending || forceSource) this.source?.draw(1, fading)
    if (withHotspots) {
      const e = this.eye()
      const eye: Vec3 = [e[0] + view.eyeOffset[0], e[1] + view.eyeOffset[1], e[2] + view.eyeOffset[2]]
      renderer.setProjection(view.projection(eye, tile))
      this.hotspots.draw(view.camera, eye, !!view.world)
    }
    if (!fading || !t?.target) return
    if (!t.started) renderer.drawTransition({ texture: t.target.texture, alpha: 1 })
    else {
      const draws = transitionDraws(
        t.transition,
        performance.now() / 1000 - t.start,
        t.target.texture,
        this.width / this.height,
      )
      if (draws) renderer.drawBlend(draws.draws)
    }
  }

  private drawWalk(view: DrawView, target: RenderTarget | null, withHotspots: boolean, tile: ScreenTile | null): void {
    const e = this.eye()
    const eye: Vec3 = [e[0] + view.eyeOffset[0], e[1] + view.eyeOffset[1], e[2] + view.eyeOffset[2]]
    const projection = (at: Vec3) => view.projection(at, tile)
    this.renderer.begin(projection(eye), target)
    this.walk!.draw({ camera: view.camera, projection }, eye, performance.now() / 1000)
    if (withHotspots) {
      this.renderer.setProjection(projection(eye))
      this.hotspots.draw(view.camera, eye, !!view.world)
    }
  }

  /** The walk's motion blur: each frame laid over the fading trail of the ones before. */
  private drawExposure(view: DrawView): void {
    const gl = this.renderer.gl
    const w = gl.drawingBufferWidth
    const h = gl.drawingBufferHeight
    if (!this.trail || this.trail.frame.width !== w || this.trail.frame.height !== h) {
      this.releaseTrail()
      const made: RenderTarget[] = []
      try {
        for (let i = 0; i < 3; i++) made.push(this.renderer.createTarget(w, h))
        this.trail = { frame: made[0], trails: [made[1], made[2]], primed: false }
      } catch {
        for (const t of made) this.renderer.deleteTarget(t)
        this.trail = null
      }
    }
    const trail = this.trail
    if (!trail) {
      this.draw(view, null, true)
      return
    }
    const l = trail.primed ? Math.sqrt(this.exposure.value) : 0
    const [previous, next] = trail.trails
    this.draw(view, trail.frame, true, true)
    this.renderer.begin(view.projection([0, 0, 0]), next)
    this.renderer.drawTransition({ texture: trail.frame.texture, alpha: 1 })
    this.renderer.drawTransition({ texture: previous.texture, alpha: l })
    this.renderer.begin(view.projection([0, 0, 0]), null)
    this.renderer.drawTransition({ texture: next.texture, alpha: 1 })
    trail.trails = [next, previous]
    trail.primed = true
  }

  private releaseTrail(): void {
    if (!this.trail) return
    this.renderer.deleteTarget(this.trail.frame)
    for (const t of this.trail.trails) this.renderer.deleteTarget(t)
    this.trail = null
  }

  private drawFiltered(view: DrawView): void {
    const gl = this.renderer.gl
    const w = gl.drawingBufferWidth
    const h = gl.drawingBufferHeight
    if (!this.filterTarget || this.filterTarget.width !== w || this.filterTarget.height !== h) {
      this.releaseFilterTarget()
      try {
        this.filterTarget = this.renderer.createTarget(w, h)
      } catch {
        this.filterTarget = null
      }
    }
    if (!this.filterTarget || !this.filter) {
      this.draw(view, null, true)
      return
    }
    this.draw(view, this.filterTarget, true, true)
    this.renderer.begin(view.projection([0, 0, 0]), null)
    this.renderer.drawFilter(this.filterTarget.texture, this.filter.uniforms)
  }

  private releaseFilterTarget(): void {
    this.renderer.deleteTarget(this.filterTarget)
    this.filterTarget = null
  }

  setFilter(filter: { fragment: string; uniforms?: Record<string, UniformValue> } | null): void {
    if (!filter) {
      this.filter = null
      this.renderer.setFilter(null)
      this.releaseFilterTarget()
      this.invalidate()
      return
    }
    try {
      this.renderer.setFilter(filter.fragment)
    } catch (error) {
      this.filter = null
      this.releaseFilterTarget()
      this.invalidate()
      throw error
    }
    this.filter = { fragment: filter.fragment, uniforms: { ...(filter.uniforms ?? {}) } }
    this.invalidate()
  }

  drawNow(): void {
    if (this.destroyed || this.loopPaused || this.inFrame || this.vr.presenting) return this.invalidate()
    if (this.raf) cancelAnimationFrame(this.raf)
    this.raf = 0
    this.dirty = true
    this.tick(performance.now())
  }

  // ---- pictures of the view ---------------------------------------------------------------

  snapshot(): RenderTarget | null {
    const gl = this.renderer.gl
    let target: RenderTarget | null = null
    try {
      target = this.renderer.createTarget(gl.drawingBufferWidth, gl.drawingBufferHeight)
      this.draw(this.drawView(this.camera), target, true, false)
      return target
    } catch {
      this.renderer.deleteTarget(target)
      return null
    }
  }

  screenshot(options: ScreenshotOptions): HTMLCanvasElement {
    const width = Math.max(1, Math.round(options.width))
    const height = Math.max(1, Math.round(options.height))
    const camera = this.stageCamera(this.state, width, height)
    const crop = options.crop
      ? {
          x: Math.max(0, Math.round(options.crop.x)),
          y: Math.max(0, Math.round(options.crop.y)),
          w: Math.max(1, Math.round(options.crop.w)),
          h: Math.max(1, Math.round(options.crop.h)),
        }
      : { x: 0, y: 0, w: width, h: height }
    const canvas = document.createElement('canvas')
    canvas.width = crop.w
    canvas.height = crop.h
    const context = canvas.getContext('2d')!
    this.source?.update({ camera, pixelRatio: 1, frame: this.frameCount })
    const step = Math.min(this.renderer.caps.maxTextureSize, 4096)
    const view = this.drawView(camera)
    try {
      for (let y = crop.y; y < crop.y + crop.h; y += step) {
        for (let x = crop.x; x < crop.x + crop.w; x += step) {
          const w = Math.min(step, crop.x + crop.w - x)
          const h = Math.min(step, crop.y + crop.h - y)
          const tile: ScreenTile = { x, y, width: w, height: h, fullWidth: width, fullHeight: height }
          const target = this.renderer.createTarget(w, h)
          try {
            this.draw(view, target, !!options.hotspots, false, true, tile)
            const pixels = this.renderer.readTarget(target)
            context.putImageData(new ImageData(pixels, w, h), x - crop.x, y - crop.y)
          } finally {
            this.renderer.deleteTarget(target)
          }
        }
      }
    } finally {
      this.lastViewKey = ''
      this.invalidate()
    }
    return canvas
  }

  screenshotDataUrl(options: ScreenshotOptions): string {
    return this.screenshot(options).toDataURL(options.type ?? 'image/jpeg', options.quality ?? 0.92)
  }

  // ---- geometry ---------------------------------------------------------------------------

  get size() {
    return { width: this.width, height: this.height }
  }

  get loadState(): number {
    return this.source?.loadState ?? 0
  }

  get progress(): number {
    return this.source?.progress ?? 0
  }

  get frame(): number {
    return this.frameCount
  }

  get currentScene(): Scene | null {
    return this.scene
  }

  get transitioning(): boolean {
    return !!this.transition || !!this.walk
  }

  get walking(): boolean {
    return !!this.walk
  }

  get hasDepthMap(): boolean {
    return !!this.depthField
  }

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

  // ---- stage and pointers -----------------------------------------------------------------

  resize(): void {
    this.measure()
    this.invalidate()
  }

  private measure(): void {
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

  private clickRecord(e: MouseEvent) {
    const p = this.toStage(e.clientX, e.clientY)
    const sphere = this.screenToSphere(p.x, p.y)
    return { x: p.x, y: p.y, yaw: sphere?.yaw ?? null, pitch: sphere?.pitch ?? null, originalEvent: e }
  }

  private htmlHotspotAt(target: EventTarget | null): Hotspot | null {
    return target instanceof Element ? this.hotspots.hotspotOfElement(target) : null
  }

  /** Whether a press belongs to a hotspot rather than to a view drag. */
  private hotspotTakesPress(e: PointerEvent): boolean {
    const html = this.htmlHotspotAt(e.target)
    if (html) return html.props.capture
    const p = this.toStage(e.clientX, e.clientY)
    return !!this.hotspots.hitTest(p.x, p.y)?.props.capture
  }

  private bindPointers(): void {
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
  private clickOnRelease(e: PointerEvent): void {
    const down = this.pointerDown
    if (!down || down.released || down.id !== e.pointerId || down.button !== 0 || e.button !== 0) return
    down.released = true
    if (Math.hypot(e.clientX - down.x, e.clientY - down.y) > CLICK_SLOP) return
    this.clickedOnRelease = true
    this.emitClick(e)
  }

  private emitClick(e: MouseEvent): void {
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

  // ---- teardown ---------------------------------------------------------------------------

  destroy(): void {
    if (this.destroyed) return
    this.destroyed = true
    if (this.raf) cancelAnimationFrame(this.raf)
    this.raf = 0
    this.abortPending()
    this.resizeObserver?.disconnect()
    this.controls.dispose()
    this.motion.stopAll()
    this.tweens.stopAll()
    this.queue.clear()
    this.endTransition()
    this.endWalk()
    this.releaseTrail()
    this.releaseFilterTarget()
    this.outgoing?.source.dispose()
    this.outgoing = null
    this.source?.dispose()
    this.source = null
    this.vr.dispose()
    this.hotspots.dispose()
    for (const off of this.unbind.splice(0)) off()
    this.renderer.dispose()
    this.events.clear()
    this.frameCallbacks.clear()
    this.root.remove()
  }
}
