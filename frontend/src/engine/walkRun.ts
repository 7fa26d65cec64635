// One running walk: the old scene captured into a cube around its shape, the new scene's cube
// made once its picture is ready, and the frame that draws both from the moving camera.
import { movedFrame, type Camera, type Mat3, type ProjectionUniforms, type Vec3 } from './camera'
import { createMesh, deleteMesh, type MeshRecord } from './gl'
import type { CubeTarget, Renderer } from './renderer'
import type { PictureSource } from './source'
import type { Blend } from './transitions'
import type { Tweener } from './tweener'
import {
  blendSeconds,
  environmentMesh,
  groundField,
  headingRows,
  speedCurve,
  walkBlend,
  walkFade,
  walkStart,
  type DepthField,
  type Walk,
} from './walk'

export interface WalkView {
  camera: Camera
  projection: (eye: Vec3) => ProjectionUniforms
}

/** The shape a scene is wrapped around for this walk. */
function fieldFor(walk: Walk, depth: DepthField | null): DepthField | null {
  if (walk.kind === 'ground') return groundField(walk)
  if (walk.kind === 'depth') return depth
  return null
}

export class WalkRun {
  readonly walk: Walk
  readonly blend: Blend
  readonly start: Vec3
  readonly rows: Mat3
  readonly blur: number
  readonly speed: (p: number) => number
  /** Tweened camera position while the walk lasts. */
  readonly camera: { tx: number; ty: number; tz: number }
  startedAt = 0
  private oldCube: CubeTarget | null = null
  private oldMesh: MeshRecord | null = null
  private newCube: CubeTarget | null = null
  private newMesh: MeshRecord | null = null
  private cubeState = ''

  constructor(
    private readonly renderer: Renderer,
    walk: Walk,
    blend: Blend,
    private readonly cubeSize: number,
  ) {
    this.walk = walk
    this.blend = walkBlend(walk, blend)
    this.start = walkStart(walk)
    this.rows = headingRows(walk.headingOffset)
    this.blur = walk.motionBlur
    this.speed = speedCurve(walk.easing)
    this.camera = { tx: this.start[0], ty: this.start[1], tz: this.start[2] }
  }

  /** Captures the scene on screen, wrapped around the walk's shape for the old scene. */
  capture(shown: PictureSource | null, depth: DepthField | null): void {
    this.oldCube = this.renderCube(shown)
    this.oldMesh = this.mesh(fieldFor(this.walk, depth))
  }

  /** Seconds until the walk is over: the move or the blend, whichever is longer. */
  get length(): number {
    return Math.max(this.walk.duration, blendSeconds(this.blend))
  }

  get started(): boolean {
    return this.startedAt > 0
  }

  /**
   * Makes the new scene's cube and mesh, then starts the fade and the camera's move from one
   * clock reading taken after that work: a reading from before it would put the fade and the
   * walk's end ahead of the camera by the render time. Resolves true when the move ran out.
   */
  begin(source: PictureSource, depth: DepthField | null, tweens: Tweener, onMove: () => void): Promise<boolean> {
    this.newCube = this.renderCube(source)
    this.cubeState = `${source.loadState}:${source.progress}`
    this.newMesh = this.mesh(fieldFor(this.walk, depth))
    const now = Math.max(tweens.time(), 1e-6)
    this.startedAt = now
    Object.assign(this.camera, { tx: this.start[0], ty: this.start[1], tz: this.start[2] })
    return tweens.tween(
      this.camera,
      { tx: 0, ty: 0, tz: 0 },
      { duration: this.walk.duration, easing: this.walk.easing, at: now, onUpdate: onMove },
    )
  }

  /** Re-renders the new scene's cube when more of its picture arrived. */
  refresh(source: PictureSource | null): void {
    if (!source || !this.newCube) return
    const state = `${source.loadState}:${source.progress}`
    if (state === this.cubeState) return
    this.cubeState = state
    this.drawInto(this.newCube, source)
  }

  elapsed(now: number): number {
    return this.started ? now - this.startedAt : 0
  }

  /** Motion-blur strength at this moment of the move. */
  exposure(now: number): number {
    const elapsed = this.elapsed(now)
    if (!this.started || !(this.walk.duration > 0) || elapsed >= this.walk.duration) return 0
    return this.blur * this.speed(elapsed / this.walk.duration)
  }

  draw(view: WalkView, eye: Vec3, now: number): void {
    const r = this.renderer
    if (this.started && this.newCube && this.newMesh) {
      r.setProjection(view.projection(this.walk.landing === 'still' ? [0, 0, 0] : eye))
      r.drawEnvironment(this.newMesh, this.newCube, 1)
    }
    r.clearDepth()
    if (this.oldCube && this.oldMesh) {
      const fade = this.started ? walkFade(this.walk, this.blend, this.elapsed(now)) : 0
      r.setProjection(movedFrame(view.projection(eye), view.camera.m, this.rows, this.start))
      r.drawEnvironment(this.oldMesh, this.oldCube, 1 - fade)
    }
  }

  dispose(): void {
    const { renderer } = this
    renderer.deleteCubeTarget(this.oldCube)
    renderer.deleteCubeTarget(this.newCube)
    deleteMesh(renderer.gl, this.oldMesh)
    deleteMesh(renderer.gl, this.newMesh)
    this.oldCube = this.newCube = null
    this.oldMesh = this.newMesh = null
  }

  private mesh(field: DepthField | null): MeshRecord {
    const grid = environmentMesh(field)
    return createMesh(this.renderer.gl, this.renderer.caps, grid.vertices, grid.indices)
  }

  private renderCube(source: PictureSource | null): CubeTarget {
    const cube = this.renderer.createCubeTarget(this.cubeSize)
    this.drawInto(cube, source)
    return cube
  }

  private drawInto(cube: CubeTarget, source: PictureSource | null): void {
    this.renderer.renderCube(cube, () => source?.draw(1, false))
    this.renderer.resetState()
  }
}
