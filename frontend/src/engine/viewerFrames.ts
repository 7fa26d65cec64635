// The render loop: frames are drawn only when something changed, in the page or in a headset.
import { normaliseYaw, type Camera } from './camera'
import { transitionDraws } from './transitions'
import { applyViewProps } from './viewState'
import type { VrHost } from './vr'
import { ViewerScenes } from './viewerScenes'

export abstract class ViewerFrames extends ViewerScenes {
  /** The last picture whose first full frame was checked to reach the screen. */
  private checkedSource: object | null = null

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

  invalidate(): void {
    this.dirty = true
    if (this.raf || this.destroyed || this.loopPaused || this.inFrame) return
    this.raf = requestAnimationFrame((t) => this.tick(t))
  }

  protected tick(time: number): void {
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

  protected step(time: number, customDraw: (() => void) | null = null): boolean {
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
        // a style value is parsed again on each write: only a changed one is written
        const cursor = this.hotspots.hoverCursor || (this.controls.dragging ? 'move' : 'default')
        if (this.root.style.cursor !== cursor) this.root.style.cursor = cursor
      }
      this.frameCount++
      if (keyChanged) {
        // where the view stands, for the page and its tests: yaw, pitch and field of view in degrees
        this.root.dataset.view = `${this.state.yaw.toFixed(2)} ${this.state.pitch.toFixed(2)} ${this.state.fov.toFixed(2)}`
        this.events.emit('viewchanged', this.state)
      }
      if (!presenting) this.checkSampling()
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

  /**
   * A context whose textures all sample black keeps drawing a black stage while reporting no
   * error (a software driver short of memory): checked once per picture, on its first full
   * frame, on a texel of the picture itself where the source knows one, and told to the owner,
   * who can show the picture another way.
   */
  private checkSampling(): void {
    const source = this.source
    if (!source || source.loadState < 3 || source === this.checkedSource) return
    this.checkedSource = source
    if (this.renderer.samplesTextures(source.probeTexture?.() ?? null)) return
    console.warn('[lumivora-engine] textures no longer reach the stage')
    this.events.emit('renderfailed')
  }

  /** The camera that picks picture detail while presenting: a square 100-degree view. */
  protected vrCamera(): Camera {
    const side = Math.min(this.renderer.caps.maxTextureSize, 2048)
    return this.stageCamera({ ...this.state, fov: 100, fovType: 'VFOV', distortion: 0, architectural: 0 }, side, side)
  }

  protected vrHost(): VrHost {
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

  drawNow(): void {
    if (this.destroyed || this.loopPaused || this.inFrame || this.vr.presenting) return this.invalidate()
    if (this.raf) cancelAnimationFrame(this.raf)
    this.raf = 0
    this.dirty = true
    this.tick(performance.now())
  }
}
