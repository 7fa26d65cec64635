// What a headset or phone-viewer presentation asks of its viewer, and the records it keeps.
import type { Camera, ProjectionUniforms, Vec3 } from './camera'
import type { HotspotLayer, RayHit } from './hotspots'
import type { Renderer, RenderTarget } from './renderer'
import type { HeadAngles } from './vrMath'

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
