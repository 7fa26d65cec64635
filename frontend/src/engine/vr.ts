// Headset and phone-viewer presentation of a viewer: a WebXR "immersive-vr" session drawn
// eye by eye into the headset, or a split-screen stereo picture with lens pre-distortion that
// follows the phone's orientation; controllers, pinches and a dwell-to-click gaze become
// hotspot events. Only where the browser offers these interfaces; otherwise nothing shows.
import { directionOf, type Vec3 } from './camera'
import type { RayHit } from './hotspots'
import { HeadsetSession, type NavigatorXr } from './vrHeadset'
import type { EyeView, VrControllerRecord, VrHost } from './vrHost'
import { GazeDwell } from './vrMath'
import { VrPointers } from './vrPointers'
import { StereoView } from './vrStereo'

export type { EyeView, VrControllerRecord, VrHost } from './vrHost'

export class VrController {
  presenting = false
  mode: 'xr' | 'stereo' | null = null
  controllers: VrControllerRecord[] = []
  readonly labels = { exit: 'Exit VR' }
  dwellTime = 2

  private headsetCheck: Promise<boolean> | null = null
  private sensorPermission: Promise<boolean> | null = null
  private headset: HeadsetSession | null = null
  private stereo: StereoView | null = null
  private gaze = new GazeDwell<RayHit['hotspot']>(2)
  private readonly pointers: VrPointers
  private controlsEnabled = true
  private disposed = false

  constructor(private readonly host: VrHost) {
    this.pointers = new VrPointers(host)
  }

  private get navigatorXr(): NavigatorXr | null {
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

  askSensors(): Promise<boolean> {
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
    const session = this.headset?.session
    if (session) {
      // the session's end event finishes the exit
      Promise.resolve()
        .then(() => session.end())
        .catch(() => this.finish())
      return
    }
    this.finish()
  }

  begin(mode: 'xr' | 'stereo', disableControls: boolean): void {
    this.presenting = true
    this.mode = mode
    this.host.hotspots.setShown(false)
    this.controlsEnabled = this.host.controls.settings.enabled
    if (disableControls) this.host.controls.settings.enabled = false
    this.gaze.reset()
    this.host.emit('vrenter')
    this.host.invalidate()
  }

  finish(): void {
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
    if (this.headset) {
      this.headset.close()
      this.headset = null
      this.host.pauseLoop(false)
    }
    this.stereo?.close()
    this.stereo = null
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
    this.pointers.dispose()
  }

  private async enterXr(): Promise<void> {
    const headset = new HeadsetSession(this.host, this)
    await headset.open(this.navigatorXr!)
    this.headset = headset
    headset.run()
  }

  private async enterStereo(): Promise<void> {
    const stereo = new StereoView(this.host, this, this.labels.exit)
    this.stereo = stereo
    await stereo.open()
  }

  /** The split-screen frame of a stereo presentation. */
  drawStereo(): void {
    this.stereo?.draw()
  }

  drawPointers(view: EyeView): void {
    this.pointers.draw(view, this.controllers, this.gaze.progress)
  }

  // ---- gaze -----------------------------------------------------------------------------------

  private headDirection(): Vec3 {
    const head = this.host.head()
    return directionOf(head.yaw, head.pitch)
  }

  updateGaze(): void {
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
  gazeClick(event?: Event): void {
    const hit = this.host.hotspots.hitTestRay(this.host.position(), this.headDirection())
    if (hit) return this.clickHotspot(hit.hotspot)
    const head = this.host.head()
    this.host.click(head.yaw, head.pitch, event)
  }
}
