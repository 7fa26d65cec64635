// Drawing a frame: the scene with its blend or walk, the walk's motion blur, a colour filter,
// and pictures of the view (snapshots for blends, tiled screenshots of any size).
import { projectionUniforms, type Camera, type ScreenTile, type Vec3 } from './camera'
import { screenBounds } from './hotspotBounds'
import type { RenderTarget, UniformValue } from './renderer'
import { transitionDraws } from './transitions'
import { ViewerMotion } from './viewerMotion'
import type { DrawView, ScreenshotOptions } from './viewerCore'

export abstract class ViewerDrawing extends ViewerMotion {
  protected drawView(camera: Camera): DrawView {
    return { camera, projection: (eye, tile) => projectionUniforms(camera, eye, tile), eyeOffset: [0, 0, 0] }
  }

  /** Draws the scene (and the blend over it when fading) into a target or the screen. */
  protected draw(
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
    if (withHotspots) this.drawHotspots(view, target, tile)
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

  private viewEye(view: DrawView): Vec3 {
    const e = this.eye()
    return [e[0] + view.eyeOffset[0], e[1] + view.eyeOffset[1], e[2] + view.eyeOffset[2]]
  }

  /**
   * The GL hotspots; on the canvas their edges are smoothed in a multisampled layer over the
   * part of the stage they cover, when they reach it.
   */
  private drawHotspots(view: DrawView, target: RenderTarget | null, tile: ScreenTile | null): void {
    const eye = this.viewEye(view)
    this.renderer.setProjection(view.projection(eye, tile))
    const bounds = target ? null : screenBounds(view.camera, eye, this.hotspots.glShapes(view.camera, eye))
    const layered = !!bounds && this.renderer.beginOverlay(bounds === 'stage' ? null : bounds)
    this.hotspots.draw(view.camera, eye, !!view.world)
    if (layered) this.renderer.endSmoothing()
  }

  /** A walk's shapes have silhouettes: on the canvas the whole frame is multisampled. */
  protected drawWalk(
    view: DrawView,
    target: RenderTarget | null,
    withHotspots: boolean,
    tile: ScreenTile | null,
  ): void {
    const eye = this.viewEye(view)
    const projection = (at: Vec3) => view.projection(at, tile)
    this.renderer.begin(projection(eye), target, true, !target)
    this.walk!.draw({ camera: view.camera, projection }, eye, performance.now() / 1000)
    if (withHotspots) this.drawHotspots(view, target, tile)
    this.renderer.endSmoothing()
  }

  /** The walk's motion blur: each frame laid over the fading trail of the ones before. */
  protected drawExposure(view: DrawView): void {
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

  protected releaseTrail(): void {
    if (!this.trail) return
    this.renderer.deleteTarget(this.trail.frame)
    for (const t of this.trail.trails) this.renderer.deleteTarget(t)
    this.trail = null
  }

  protected drawFiltered(view: DrawView): void {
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

  protected releaseFilterTarget(): void {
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
}
