// A WebXR "immersive-vr" session: the headset's pose turns the view, each eye is drawn into the
// session's layer, and controllers and pinches point at hotspots (or click the panorama).
import { headsetUniforms, type Vec3 } from './camera'
import type { RayHit } from './hotspots'
import type { RenderTarget } from './renderer'
import type { EyeView, VrControllerRecord, VrHost } from './vrHost'
import { anglesOf, engineRotation, headsetPoint, turnPoint, turnRows } from './vrMath'
import { add, eyeCamera, sphereHit, sub, unit, yawPitchOfPoint } from './vrSpace'

// The parts of WebXR this session uses; the page's own typings do not include them.
/* eslint-disable @typescript-eslint/no-explicit-any */
type XRSessionLike = any
type XRFrameLike = any
/* eslint-enable @typescript-eslint/no-explicit-any */

export interface NavigatorXr {
  isSessionSupported(mode: string): Promise<boolean>
  requestSession(mode: string, options: unknown): Promise<XRSessionLike>
}

/** What the session asks of the controller that presents it. */
export interface HeadsetOwner {
  controllers: VrControllerRecord[]
  begin(mode: 'xr', disableControls: boolean): void
  finish(): void
  updateGaze(): void
  gazeClick(): void
  drawPointers(view: EyeView): void
}

// pinch pointers are named apart for as long as the page lives
let pinchCount = 0

export class HeadsetSession {
  private xr: {
    session: XRSessionLike
    layer: XRSessionLike
    space: XRSessionLike
    yawOffset: number | null
    head: Vec3
    presses: Map<string, { target: RayHit['hotspot'] | null }>
    pinches: Map<unknown, { id: string; target: RayHit['hotspot'] | null; origin: Vec3; direction: Vec3 }>
  } | null = null

  constructor(
    private readonly host: VrHost,
    private readonly owner: HeadsetOwner,
  ) {}

  /** The running session, or undefined before it started and after it closed. */
  get session(): XRSessionLike | undefined {
    return this.xr?.session
  }

  /** Stops drawing and routing; the session's own end comes through its event. */
  close(): void {
    this.xr = null
  }

  /** Opens an immersive session with its layer and space; a failure ends it and throws. */
  async open(xr: NavigatorXr): Promise<void> {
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
  }

  /** Routes the session's events and starts its frames: the controller presents from now on. */
  run(): void {
    const session = this.xr!.session
    session.addEventListener('end', () => this.owner.finish())
    session.addEventListener('selectstart', (e: XRSessionLike) => this.select(e, 'start'))
    session.addEventListener('selectend', (e: XRSessionLike) => this.select(e, 'end'))
    this.owner.begin('xr', true)
    this.host.pauseLoop(true)
    session.requestAnimationFrame((t: number, f: XRFrameLike) => this.frame(t, f))
  }

  private frame(time: number, frame: XRFrameLike): void {
    const xr = this.xr
    if (!xr || frame.session !== xr.session) return
    xr.session.requestAnimationFrame((t: number, f: XRFrameLike) => this.frame(t, f))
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
        this.owner.drawPointers(eyeView)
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
    for (const old of this.owner.controllers)
      if (!seen.has(old.id)) this.host.hotspots.pointerRay(old.id, 'leave', null)
    this.owner.controllers = records
    if (!records.length) this.owner.updateGaze()
  }

  private select(event: XRSessionLike, phase: 'start' | 'end'): void {
    const xr = this.xr
    if (!xr) return
    const source = event.inputSource
    if (source?.targetRayMode === 'tracked-pointer') {
      const record = this.owner.controllers.find((c) => c.hand === source.handedness)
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
      const id = `pinch:${++pinchCount}`
      this.host.hotspots.pointerRay(id, 'down', hit)
      xr.pinches.set(source, { id, target: hit?.hotspot ?? null, origin: ray.origin, direction: ray.direction })
      return
    }
    const pinch = xr.pinches.get(source)
    if (!pinch) return this.owner.gazeClick()
    xr.pinches.delete(source)
    if (pinch.target) this.host.hotspots.pointerRay(pinch.id, 'up', { hotspot: pinch.target, distance: 0 })
    else this.clickRay(pinch.origin, pinch.direction)
    this.host.hotspots.pointerRay(pinch.id, 'leave', null)
  }

  private clickRay(origin: Vec3, direction: Vec3): void {
    const at = yawPitchOfPoint(sphereHit(origin, direction))
    this.host.click(at.yaw, at.pitch)
  }
}
