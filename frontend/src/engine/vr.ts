// Headset and phone-viewer presentation of a viewer: a WebXR "immersive-vr" session drawn
// eye by eye into the headset, or a split-screen stereo picture with lens pre-distortion that
// follows the phone's orientation; controllers, pinches and a dwell-to-click gaze become
// hotspot events. Only where the browser offers these interfaces; otherwise nothing shows.
import {
  buildCamera,
  directionOf,
  headsetUniforms,
  rotationOf,
  SPHERE_RADIUS,
  type Camera,
  type Mat3,
  type ProjectionUniforms,
  type Vec3,
} from './camera'
import {
  createMesh,
  createProgram,
  createTexture,
  deleteMesh,
  deleteTexture,
  type ProgramRecord,
  type TextureRecord,
} from './gl'
import type { HotspotLayer, RayHit } from './hotspots'
import type { Renderer, RenderTarget } from './renderer'
import { QUAD_VERTEX } from './shaders'
import { isTouchDevice } from './source'
import {
  anglesOf,
  deviceQuaternion,
  engineRotation,
  eyeTargetSize,
  GazeDwell,
  headsetPoint,
  lensScale,
  PHONE_VIEWER_LENS,
  PLAIN_LENS,
  STEREO_EYE_OFFSET,
  turnPoint,
  turnRows,
  type HeadAngles,
  type LensPreset,
} from './vrMath'

export interface EyeView {
  camera: Camera
  projection: (eye: Vec3) => ProjectionUniforms
  world: boolean
  eyeOffset: Vec3
}

export interface VrHost {
  renderer: Renderer
  root: HTMLElement
  hotspots: HotspotLayer
  controls: { settings: { enabled: boolean } }
  head(): HeadAngles
  setHead(yaw: number, pitch: number, roll: number): void
  position(): Vec3
  /** One render step whose drawing is `draw`. */
  frame(time: number, draw: () => void): void
  /** Draws the scene with hotspots, without fading, for one eye. */
  drawEye(view: EyeView, target: RenderTarget | null): void
  click(yaw: number, pitch: number, event?: Event): void
  emit(name: string): void
  pauseLoop(paused: boolean): void
  invalidate(): void
}

export interface VrControllerRecord {
  id: string
  hand: string
  axes: number[]
  pressed: boolean
  origin: Vec3
  direction: Vec3
  target: RayHit['hotspot'] | null
  distance: number
}

// The parts of WebXR this controller uses; the page's own typings do not include them.
/* eslint-disable @typescript-eslint/no-explicit-any */
type XRSessionLike = any
type XRFrameLike = any
/* eslint-enable @typescript-eslint/no-explicit-any */

const LENS_FRAGMENT = `
precision mediump float;
uniform sampler2D uEye;
uniform vec2 uAspect;
uniform vec4 uLens;
varying vec2 vClip;
void main() {
  vec2 p = vClip * uAspect * uLens.w;
  float r2 = dot(p, p);
  vec2 q = p * (1.0 + uLens.y * r2 + uLens.z * r2 * r2);
  vec2 uv = q / (2.0 * uLens.x) + 0.5;
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) { gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0); return; }
  float e = max(abs(uv.x - 0.5), abs(uv.y - 0.5)) * 2.0;
  gl_FragColor = vec4(texture2D(uEye, uv).rgb * (1.0 - 0.35 * smoothstep(0.85, 1.0, e)), 1.0);
}
`

const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
const add = (a: Vec3, b: Vec3): Vec3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]]
const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
const scale = (a: Vec3, k: number): Vec3 => [a[0] * k, a[1] * k, a[2] * k]
const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
]
const unit = (a: Vec3): Vec3 => {
  const l = Math.hypot(a[0], a[1], a[2])
  return l > 1e-12 ? scale(a, 1 / l) : [0, 0, 1]
}

/** Where a ray from inside meets the sphere of radius `radius` around the origin. */
function sphereHit(origin: Vec3, direction: Vec3, radius = SPHERE_RADIUS): Vec3 {
  const b = dot(origin, direction)
  const c = dot(origin, origin) - radius * radius
  const t = -b + Math.sqrt(Math.max(0, b * b - c))
  return add(origin, scale(direction, t))
}

function yawPitchOfPoint(p: Vec3): { yaw: number; pitch: number } {
  return {
    yaw: (Math.atan2(p[0], p[2]) * 180) / Math.PI,
    pitch: (Math.atan2(p[1], Math.hypot(p[0], p[2])) * 180) / Math.PI,
  }
}

/** An eye's camera: the exact rotation at a vertical field of view, without distortion. */
function eyeCamera(rotation: Mat3, vfov: number, size: number): Camera {
  const angles = anglesOf(rotation)
  const camera = buildCamera({
    width: size,
    height: size,
    yaw: angles.yaw,
    pitch: angles.pitch,
    roll: angles.roll,
    fov: Math.min(170, Math.max(1, vfov)),
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0,
    stereographic: false,
    architectural: 0,
  })
  return { ...camera, m: rotation }
}

export class VrController {
  presenting = false
  mode: 'xr' | 'stereo' | null = null
  controllers: VrControllerRecord[] = []
  readonly labels = { exit: 'Exit VR' }
  dwellTime = 2

  private headsetCheck: Promise<boolean> | null = null
  private sensorPermission: Promise<boolean> | null = null
  private xr: {
    session: XRSessionLike
    layer: XRSessionLike
    space: XRSessionLike
    yawOffset: number | null
    head: Vec3
    presses: Map<string, { target: RayHit['hotspot'] | null }>
    pinches: Map<unknown, { id: string; target: RayHit['hotspot'] | null; origin: Vec3; direction: Vec3 }>
  } | null = null
  private pinchCount = 0
  private stereo: {
    lens: LensPreset
    sensors: boolean
    orientation: { alpha: number; beta: number; gamma: number } | null
    yawOffset: number | null
    eyes: RenderTarget[]
    program: ProgramRecord | null
    quad: WebGLBuffer | null
    button: HTMLButtonElement
    hideTimer: ReturnType<typeof setTimeout> | null
    rootStyle: string
    fullscreen: boolean
    wakeLock: { release(): Promise<void> } | null
    removers: (() => void)[]
  } | null = null
  private gaze = new GazeDwell<RayHit['hotspot']>(2)
  private laser: TextureRecord | null = null
  private cursor: { texture: TextureRecord; progress: number } | null = null
  private controlsEnabled = true
  private disposed = false

  constructor(private readonly host: VrHost) {}

  private get navigatorXr(): {
    isSessionSupported(mode: string): Promise<boolean>
    requestSession(mode: string, options: unknown): Promise<XRSessionLike>
  } | null {
    return (typeof navigator !== 'undefined' && (navigator as unknown as { xr?: never }).xr) || null
  }

  headsetAvailable(): Promise<boolean> {
    this.headsetCheck ??= (async () => {
      const xr = this.navigatorXr
      if (!xr) return false
      try {
        return !!(await xr.isSessionSupported('immersive-vr'))
      } catch {
        return false
      }
    })()
    return this.headsetCheck
  }

  /** Meant for a user gesture before `enter`: checks for a headset or asks for the motion sensors. */
  async prepare(): Promise<void> {
    const check = this.headsetAvailable()
    if (this.navigatorXr && (await Promise.race([check, Promise.resolve(null)])) !== false) return
    await this.askSensors()
  }

  private askSensors(): Promise<boolean> {
    this.sensorPermission ??= (async () => {
      const request = (globalThis as { DeviceOrientationEvent?: { requestPermission?: () => Promise<string> } })
        .DeviceOrientationEvent?.requestPermission
      if (typeof request !== 'function') return true
      try {
        return (await request()) === 'granted'
      } catch {
        return false
      }
    })()
    return this.sensorPermission
  }

  async enter(): Promise<boolean> {
    if (this.presenting) return true
    if (this.disposed) return false
    try {
      if (await this.headsetAvailable()) await this.enterXr()
      else await this.enterStereo()
      return true
    } catch (error) {
      console.warn('[lumivora-engine] VR could not start', error)
      this.cleanUp()
      this.host.emit('vrdenied')
      return false
    }
  }

  exit(): void {
    const session = this.xr?.session
    if (session) {
      // the session's end event finishes the exit
      Promise.resolve()
        .then(() => session.end())
        .catch(() => this.finish())
      return
    }
    this.finish()
  }

  private begin(mode: 'xr' | 'stereo', disableControls: boolean): void {
    this.presenting = true
    this.mode = mode
    this.host.hotspots.setShown(false)
    this.controlsEnabled = this.host.controls.settings.enabled
    if (disableControls) this.host.controls.settings.enabled = false
    this.gaze.reset()
    this.host.emit('vrenter')
    this.host.invalidate()
  }

  private finish(): void {
    if (!this.presenting) return this.cleanUp()
    this.cleanUp()
    this.host.emit('vrexit')
  }

  private cleanUp(): void {
    const was = this.presenting
    this.presenting = false
    this.mode = null
    for (const c of this.controllers) this.host.hotspots.pointerRay(c.id, 'leave', null)
    this.controllers = []
    this.host.hotspots.pointerRay('gaze', 'leave', null)
    this.gaze.reset()
    if (this.xr) {
      this.xr = null
      this.host.pauseLoop(false)
    }
    this.closeStereo()
    if (was) {
      this.host.hotspots.setShown(true)
      this.host.controls.settings.enabled = this.controlsEnabled
      const head = this.host.head()
      this.host.setHead(head.yaw, head.pitch, 0)
      this.host.invalidate()
    }
  }

  dispose(): void {
    if (this.disposed) return
    this.exit()
    this.cleanUp()
    this.disposed = true
    const gl = this.host.renderer.gl
    deleteTexture(gl, this.laser)
    deleteTexture(gl, this.cursor?.texture)
    this.laser = null
    this.cursor = null
  }

  // ---- headset --------------------------------------------------------------------------------

  private async enterXr(): Promise<void> {
    const xr = this.navigatorXr!
    const session = await xr.requestSession('immersive-vr', { optionalFeatures: ['local-floor'] })
    try {
      const gl = this.host.renderer.gl as WebGL2RenderingContext & { makeXRCompatible?: () => Promise<void> }
      await gl.makeXRCompatible?.()
      const Layer = (globalThis as { XRWebGLLayer?: new (s: unknown, gl: unknown, o: unknown) => unknown }).XRWebGLLayer
      if (!Layer) throw new Error('no XRWebGLLayer')
      const layer = new Layer(session, gl, { antialias: true, alpha: false })
      session.updateRenderState({ baseLayer: layer })
      const space = await session.requestReferenceSpace('local')
      this.xr = { session, layer, space, yawOffset: null, head: [0, 0, 0], presses: new Map(), pinches: new Map() }
    } catch (error) {
      await Promise.resolve(session.end()).catch(() => undefined)
      throw error
    }
    session.addEventListener('end', () => this.finish())
    session.addEventListener('selectstart', (e: XRSessionLike) => this.select(e, 'start'))
    session.addEventListener('selectend', (e: XRSessionLike) => this.select(e, 'end'))
    this.begin('xr', true)
    this.host.pauseLoop(true)
    session.requestAnimationFrame((t: number, f: XRFrameLike) => this.xrFrame(t, f))
  }

  private xrFrame(time: number, frame: XRFrameLike): void {
    const xr = this.xr
    if (!xr || frame.session !== xr.session) return
    xr.session.requestAnimationFrame((t: number, f: XRFrameLike) => this.xrFrame(t, f))
    const pose = frame.getViewerPose(xr.space)
    if (!pose) return
    const headRotation = engineRotation(pose.transform.orientation)
    const head = anglesOf(headRotation)
    if (xr.yawOffset === null) xr.yawOffset = this.host.head().yaw - head.yaw
    const offset = xr.yawOffset
    const turned = anglesOf(turnRows(headRotation, offset))
    this.host.setHead(turned.yaw, turned.pitch, turned.roll)
    xr.head = headsetPoint(pose.transform.position)
    this.updateControllers(frame)
    const layer = xr.layer
    this.host.frame(time, () => {
      for (const view of pose.views) {
        const viewport = layer.getViewport(view)
        if (!viewport) continue
        const rotation = turnRows(engineRotation(view.transform.orientation), offset)
        const eyeOffset = turnPoint(sub(headsetPoint(view.transform.position), xr.head), offset)
        const p: number[] = Array.from(view.projectionMatrix as ArrayLike<number>)
        const vfov = (2 * Math.atan(1 / p[5]) * 180) / Math.PI
        const eyeView: EyeView = {
          camera: eyeCamera(rotation, vfov, viewport.height),
          projection: (eye) => headsetUniforms(rotation, p, eye),
          world: true,
          eyeOffset,
        }
        const target = {
          framebuffer: layer.framebuffer,
          x: viewport.x,
          y: viewport.y,
          width: viewport.width,
          height: viewport.height,
        } as RenderTarget
        this.host.drawEye(eyeView, target)
        this.drawPointers(eyeView)
      }
    })
  }

  private rayOf(pose: XRSessionLike): { origin: Vec3; direction: Vec3 } | null {
    const xr = this.xr
    if (!pose || !xr || xr.yawOffset === null) return null
    const rotation = turnRows(engineRotation(pose.transform.orientation), xr.yawOffset)
    const origin = turnPoint(sub(headsetPoint(pose.transform.position), xr.head), xr.yawOffset)
    return { origin, direction: unit([rotation[6], rotation[7], rotation[8]]) }
  }

  private updateControllers(frame: XRFrameLike): void {
    const xr = this.xr!
    const seen = new Set<string>()
    const records: VrControllerRecord[] = []
    let index = 0
    for (const source of xr.session.inputSources ?? []) {
      index++
      if (source.targetRayMode !== 'tracked-pointer' || !source.targetRaySpace) continue
      const ray = this.rayOf(frame.getPose(source.targetRaySpace, xr.space))
      if (!ray) continue
      const id = `${source.handedness}:${index}`
      const hit = this.host.hotspots.hitTestRay(add(this.host.position(), ray.origin), ray.direction)
      this.host.hotspots.pointerRay(id, 'move', hit)
      seen.add(id)
      records.push({
        id,
        hand: source.handedness,
        axes: Array.from(source.gamepad?.axes ?? []),
        pressed: !!source.gamepad?.buttons?.[0]?.pressed,
        origin: ray.origin,
        direction: ray.direction,
        target: hit?.hotspot ?? null,
        distance: hit?.distance ?? 1000,
      })
    }
    for (const old of this.controllers) if (!seen.has(old.id)) this.host.hotspots.pointerRay(old.id, 'leave', null)
    this.controllers = records
    if (!records.length) this.updateGaze()
  }

  private select(event: XRSessionLike, phase: 'start' | 'end'): void {
    const xr = this.xr
    if (!xr) return
    const source = event.inputSource
    if (source?.targetRayMode === 'tracked-pointer') {
      const record = this.controllers.find((c) => c.hand === source.handedness)
      if (!record) return
      if (phase === 'start') {
        xr.presses.set(record.id, { target: record.target })
        this.host.hotspots.pointerRay(
          record.id,
          'down',
          record.target ? { hotspot: record.target, distance: record.distance } : null,
        )
        return
      }
      const press = xr.presses.get(record.id)
      xr.presses.delete(record.id)
      this.host.hotspots.pointerRay(
        record.id,
        'up',
        record.target ? { hotspot: record.target, distance: record.distance } : null,
      )
      if (!press?.target && !record.target) this.clickRay(record.origin, record.direction)
      return
    }
    if (phase === 'start') {
      const ray = this.rayOf(event.frame?.getPose?.(source?.targetRaySpace, xr.space))
      if (!ray) return
      const hit = this.host.hotspots.hitTestRay(add(this.host.position(), ray.origin), ray.direction)
      const id = `pinch:${++this.pinchCount}`
      this.host.hotspots.pointerRay(id, 'down', hit)
      xr.pinches.set(source, { id, target: hit?.hotspot ?? null, origin: ray.origin, direction: ray.direction })
      return
    }
    const pinch = xr.pinches.get(source)
    if (!pinch) return this.gazeClick()
    xr.pinches.delete(source)
    if (pinch.target) this.host.hotspots.pointerRay(pinch.id, 'up', { hotspot: pinch.target, distance: 0 })
    else this.clickRay(pinch.origin, pinch.direction)
    this.host.hotspots.pointerRay(pinch.id, 'leave', null)
  }

  private clickRay(origin: Vec3, direction: Vec3): void {
    const at = yawPitchOfPoint(sphereHit(origin, direction))
    this.host.click(at.yaw, at.pitch)
  }

  // ---- gaze -----------------------------------------------------------------------------------

  private headDirection(): Vec3 {
    const head = this.host.head()
    return directionOf(head.yaw, head.pitch)
  }

  private updateGaze(): void {
    const hit = this.host.hotspots.hitTestRay(this.host.position(), this.headDirection())
    this.host.hotspots.pointerRay('gaze', hit ? 'move' : 'leave', hit)
    const target = hit?.hotspot ?? null
    const clickable = !!target && target.events.has('click')
    const fire = this.gaze.update(target, clickable, performance.now() / 1000)
    if (fire) this.clickHotspot(fire)
    if (this.gaze.target) this.host.invalidate()
  }

  private clickHotspot(hotspot: RayHit['hotspot']): void {
    const hit = { hotspot, distance: 0 }
    this.host.hotspots.pointerRay('gaze', 'down', hit)
    this.host.hotspots.pointerRay('gaze', 'up', hit)
  }

  /** A tap in stereo or an unhandled selection: the gazed hotspot, else the view's centre. */
  private gazeClick(event?: Event): void {
    const hit = this.host.hotspots.hitTestRay(this.host.position(), this.headDirection())
    if (hit) return this.clickHotspot(hit.hotspot)
    const head = this.host.head()
    this.host.click(head.yaw, head.pitch, event)
  }

  // ---- pointers drawn in space ----------------------------------------------------------------

  private laserTexture(): TextureRecord {
    if (this.laser) return this.laser
    const canvas = document.createElement('canvas')
    canvas.width = 16
    canvas.height = 128
    const g = canvas.getContext('2d')!
    const along = g.createLinearGradient(0, 0, 0, 128)
    along.addColorStop(0, 'rgba(255,255,255,0.9)')
    along.addColorStop(1, 'rgba(255,255,255,0.15)')
    g.fillStyle = along
    g.fillRect(0, 0, 16, 128)
    g.globalCompositeOperation = 'destination-in'
    const across = g.createLinearGradient(0, 0, 16, 0)
    across.addColorStop(0, 'rgba(0,0,0,0)')
    across.addColorStop(0.5, 'rgba(0,0,0,1)')
    across.addColorStop(1, 'rgba(0,0,0,0)')
    g.fillStyle = across
    g.fillRect(0, 0, 16, 128)
    this.laser = createTexture(this.host.renderer.gl, this.host.renderer.caps, canvas, { premultiply: true })
    return this.laser
  }

  private cursorTexture(): TextureRecord {
    const progress = Math.round(this.gaze.progress * 32) / 32
    if (this.cursor && this.cursor.progress === progress) return this.cursor.texture
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = 64
    const g = canvas.getContext('2d')!
    const ring = (width: number, colour: string) => {
      g.beginPath()
      g.arc(32, 32, 20, 0, Math.PI * 2)
      g.lineWidth = width
      g.strokeStyle = colour
      g.stroke()
    }
    ring(5, 'rgba(0,0,0,0.35)')
    ring(3, 'rgba(255,255,255,0.95)')
    if (progress > 0) {
      g.beginPath()
      g.arc(32, 32, 20, -Math.PI / 2, -Math.PI / 2 + progress * Math.PI * 2)
      g.lineWidth = 7
      g.strokeStyle = '#049aff'
      g.stroke()
    }
    deleteTexture(this.host.renderer.gl, this.cursor?.texture)
    this.cursor = {
      texture: createTexture(this.host.renderer.gl, this.host.renderer.caps, canvas, { premultiply: true }),
      progress,
    }
    return this.cursor.texture
  }

  private drawQuad(corners: Vec3[], texture: TextureRecord): void {
    const r = this.host.renderer
    const [a, b, c, d] = corners
    const vertices = new Float32Array([...a, 0, 0, ...b, 1, 0, ...c, 0, 1, ...d, 1, 1])
    const mesh = createMesh(r.gl, r.caps, vertices, new Uint16Array([0, 2, 1, 1, 2, 3]))
    r.drawTextured(mesh, texture, 1)
    deleteMesh(r.gl, mesh)
  }

  private drawPointers(view: EyeView): void {
    const camera = this.host.position()
    const eye = add(camera, view.eyeOffset)
    this.host.renderer.setProjection(view.projection(eye))
    if (this.controllers.length) {
      const texture = this.laserTexture()
      for (const c of this.controllers) {
        const start = add(camera, c.origin)
        const end = add(start, scale(c.direction, Math.min(1000, c.distance)))
        const side = scale(unit(cross(c.direction, sub(eye, start))), 0.5)
        this.drawQuad([sub(start, side), add(start, side), sub(end, side), add(end, side)], texture)
      }
      return
    }
    const head = this.host.head()
    const rows = rotationOf(head.yaw, head.pitch, head.roll)
    const right: Vec3 = [rows[0], rows[1], rows[2]]
    const down: Vec3 = [rows[3], rows[4], rows[5]]
    const centre = add(camera, scale([rows[6], rows[7], rows[8]], 120))
    const half = 2.4
    const at = (x: number, y: number) => add(centre, add(scale(right, x * half), scale(down, y * half)))
    this.drawQuad([at(-1, -1), at(1, -1), at(-1, 1), at(1, 1)], this.cursorTexture())
  }

  // ---- stereo ---------------------------------------------------------------------------------

  private async enterStereo(): Promise<void> {
    const root = this.host.root
    const touch = isTouchDevice()
    const sensors = touch && (await this.askSensors()) && typeof DeviceOrientationEvent !== 'undefined'
    const button = document.createElement('button')
    button.type = 'button'
    button.textContent = this.labels.exit
    Object.assign(button.style, {
      position: 'absolute',
      top: 'calc(24px + env(safe-area-inset-top, 0px))',
      left: '50%',
      transform: 'translateX(-50%)',
      background: 'rgba(0,0,0,0.5)',
      color: '#fff',
      font: '20px sans-serif',
      padding: '6px 10px',
      border: '0',
      borderRadius: '4px',
      transition: 'opacity 1s',
      zIndex: '10',
      cursor: 'pointer',
    })
    const stereo: NonNullable<VrController['stereo']> = {
      lens: touch ? PHONE_VIEWER_LENS : PLAIN_LENS,
      sensors,
      orientation: null,
      yawOffset: null,
      eyes: [],
      program: null,
      quad: null,
      button,
      hideTimer: null,
      rootStyle: root.style.cssText,
      fullscreen: false,
      wakeLock: null,
      removers: [],
    }
    this.stereo = stereo
    const listen = (
      target: EventTarget,
      name: string,
      fn: (e: Event) => void,
      options?: AddEventListenerOptions | boolean,
    ) => {
      target.addEventListener(name, fn, options)
      stereo.removers.push(() => target.removeEventListener(name, fn, options))
    }
    const showButton = () => {
      button.style.opacity = '1'
      if (stereo.hideTimer) clearTimeout(stereo.hideTimer)
      stereo.hideTimer = setTimeout(() => (button.style.opacity = '0'), 3000)
    }
    // a press on the button is not the start of a drag of the view
    listen(button, 'pointerdown', (e) => e.stopPropagation())
    listen(button, 'click', (e) => {
      e.stopPropagation()
      this.exit()
    })
    root.appendChild(button)
    showButton()
    try {
      await root.requestFullscreen?.({ navigationUI: 'hide' })
      stereo.fullscreen = document.fullscreenElement === root
    } catch {
      stereo.fullscreen = false
    }
    if (!stereo.fullscreen)
      Object.assign(root.style, {
        position: 'fixed',
        inset: '0',
        width: '100vw',
        height: '100vh',
        zIndex: '2147483647',
      })
    else
      listen(document, 'fullscreenchange', () => {
        if (document.fullscreenElement !== root) this.exit()
      })
    void (screen.orientation as unknown as { lock?: (o: string) => Promise<void> })
      ?.lock?.('landscape')
      ?.catch(() => undefined)
    void (
      navigator as unknown as { wakeLock?: { request(kind: string): Promise<{ release(): Promise<void> }> } }
    ).wakeLock
      ?.request('screen')
      .then((lock) => (this.stereo === stereo ? (stereo.wakeLock = lock) : void lock.release().catch(() => undefined)))
      .catch(() => undefined)
    if (sensors)
      listen(window, 'deviceorientation', (e) => {
        const o = e as DeviceOrientationEvent
        if (o.alpha === null || o.beta === null || o.gamma === null) return
        stereo.orientation = { alpha: o.alpha, beta: o.beta, gamma: o.gamma }
        this.host.invalidate()
      })
    let drag: { x: number; y: number; offset: number } | null = null
    listen(
      root,
      'pointerdown',
      (e) => {
        showButton()
        const pe = e as PointerEvent
        if (pe.target === button) return
        drag = { x: pe.clientX, y: pe.clientY, offset: stereo.yawOffset ?? 0 }
      },
      true,
    )
    listen(
      root,
      'pointermove',
      (e) => {
        const pe = e as PointerEvent
        if (!drag || !sensors || stereo.yawOffset === null) return
        stereo.yawOffset = drag.offset - ((pe.clientX - drag.x) / (root.clientWidth / 2)) * stereo.lens.fov
        this.host.invalidate()
      },
      true,
    )
    listen(
      root,
      'pointerup',
      (e) => {
        const pe = e as PointerEvent
        const press = drag
        drag = null
        if (press && pe.target !== button && Math.hypot(pe.clientX - press.x, pe.clientY - press.y) <= 8)
          this.gazeClick(e)
      },
      true,
    )
    this.begin('stereo', sensors)
  }

  private applySensors(): void {
    const stereo = this.stereo
    if (!stereo?.sensors || !stereo.orientation) return
    const { alpha, beta, gamma } = stereo.orientation
    const angle = (screen.orientation as { angle?: number } | undefined)?.angle ?? 0
    const rotation = engineRotation(deviceQuaternion(alpha, beta, gamma, angle))
    if (stereo.yawOffset === null) stereo.yawOffset = this.host.head().yaw - anglesOf(rotation).yaw
    const head = anglesOf(turnRows(rotation, stereo.yawOffset))
    this.host.setHead(head.yaw, head.pitch, head.roll)
  }

  private lensProgram(): ProgramRecord | null {
    const stereo = this.stereo!
    if (stereo.program) return stereo.program
    const gl = this.host.renderer.gl
    try {
      stereo.program = createProgram(gl, QUAD_VERTEX, LENS_FRAGMENT, ['aPosition', 'aUv'], ['uEye', 'uAspect', 'uLens'])
    } catch {
      return null
    }
    stereo.quad = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, stereo.quad)
    gl.bufferData(
      gl.ARRAY_BUFFER,
      new Float32Array([-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1]),
      gl.STATIC_DRAW,
    )
    return stereo.program
  }

  /** The split-screen frame: both eyes into square pictures, then through the lens side by side. */
  drawStereo(): void {
    const stereo = this.stereo
    if (!stereo) return
    this.applySensors()
    this.updateGaze()
    const r = this.host.renderer
    const gl = r.gl
    const w = gl.drawingBufferWidth
    const h = gl.drawingBufferHeight
    const hw = Math.floor(w / 2)
    const size = eyeTargetSize(w, h, r.caps.maxTextureSize)
    if (stereo.eyes[0]?.width !== size) {
      for (const eye of stereo.eyes) r.deleteTarget(eye)
      stereo.eyes = [r.createTarget(size, size), r.createTarget(size, size)]
    }
    const head = this.host.head()
    const rotation = rotationOf(head.yaw, head.pitch, head.roll)
    const right: Vec3 = [rotation[0], rotation[1], rotation[2]]
    const k = 1 / Math.tan((stereo.lens.fov * Math.PI) / 360)
    const projection = [k, 0, 0, 0, 0, k, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0]
    stereo.eyes.forEach((target, i) => {
      const eyeOffset = scale(right, i === 0 ? -STEREO_EYE_OFFSET : STEREO_EYE_OFFSET)
      const view: EyeView = {
        camera: eyeCamera(rotation, stereo.lens.fov, size),
        projection: (eye) => headsetUniforms(rotation, projection, eye),
        world: true,
        eyeOffset,
      }
      this.host.drawEye(view, target)
      this.drawPointers(view)
    })
    const program = this.lensProgram()
    if (!program) return
    const s = lensScale(stereo.lens.fov, stereo.lens.k1, stereo.lens.k2)
    gl.bindFramebuffer(gl.FRAMEBUFFER, null)
    gl.disable(gl.BLEND)
    gl.disable(gl.SCISSOR_TEST)
    gl.useProgram(program.program)
    gl.bindBuffer(gl.ARRAY_BUFFER, stereo.quad)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 16, 0)
    gl.enableVertexAttribArray(1)
    gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 16, 8)
    gl.uniform2f(program.uniforms.uAspect, hw / h, 1)
    gl.uniform4f(program.uniforms.uLens, Math.tan((stereo.lens.fov * Math.PI) / 360), stereo.lens.k1, stereo.lens.k2, s)
    stereo.eyes.forEach((target, i) => {
      gl.viewport(i * hw, 0, hw, h)
      gl.activeTexture(gl.TEXTURE0)
      gl.bindTexture(gl.TEXTURE_2D, target.texture.texture)
      gl.uniform1i(program.uniforms.uEye, 0)
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    })
    gl.enable(gl.BLEND)
    r.resetState()
  }

  private closeStereo(): void {
    const stereo = this.stereo
    if (!stereo) return
    this.stereo = null
    for (const off of stereo.removers.splice(0)) off()
    if (stereo.hideTimer) clearTimeout(stereo.hideTimer)
    stereo.button.remove()
    const r = this.host.renderer
    for (const eye of stereo.eyes) r.deleteTarget(eye)
    if (stereo.program) r.gl.deleteProgram(stereo.program.program)
    if (stereo.quad) r.gl.deleteBuffer(stereo.quad)
    this.host.root.style.cssText = stereo.rootStyle
    if (stereo.fullscreen && document.fullscreenElement === this.host.root)
      void document.exitFullscreen().catch(() => undefined)
    ;(screen.orientation as unknown as { unlock?: () => void })?.unlock?.()
    void stereo.wakeLock?.release().catch(() => undefined)
    r.resetState()
  }
}
