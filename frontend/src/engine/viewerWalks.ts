// Walks between scenes: the captured scene the camera moves through, its motion blur, and the
// depth map that shapes it.
import { fetchPicture, pictureSize, releasePicture } from './pictures'
import type { Blend } from './transitions'
import { decodeDepthMap, parseDepthMap, walkCubeSize, type DepthField, type DepthMap, type Walk } from './walk'
import { WalkRun } from './walkRun'
import { ViewerDrawing } from './viewerDrawing'

export abstract class ViewerWalks extends ViewerDrawing {
  /** Captures the scene on screen for a walk into the scene being loaded. */
  protected captureWalk(walk: Walk, blend: Blend): WalkRun | null {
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
    const move = () => {
      if (this.walk !== run) return
      this.state.tx = run.camera.tx
      this.state.ty = run.camera.ty
      this.state.tz = run.camera.tz
      this.invalidate()
    }
    let moved: Promise<boolean>
    try {
      moved = run.begin(this.source, depthField, this.tweens, move)
    } catch (error) {
      console.warn('[lumivora-engine] walk could not start', error)
      this.endWalk()
      return
    }
    void moved.then((finished) => {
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

  protected walkTimeLeft(): number {
    const run = this.walk
    if (!run?.started) return 0
    return Math.max(0, (run.walk.duration - run.elapsed(performance.now() / 1000)) * 1000)
  }

  /** Loads a depth map; while `token` is the current load its field becomes the scene's. */
  protected async loadDepthField(map: DepthMap, token: number): Promise<void> {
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
  protected stepWalk(now: number): boolean {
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
}
