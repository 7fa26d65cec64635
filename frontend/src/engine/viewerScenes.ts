// Opening scenes: the new picture source, the outgoing one kept until the new one is ready,
// the blend or walk between them, and the promise each load answers.
import { abortError, isAbort } from './pictures'
import type { RenderTarget } from './renderer'
import { createSource, type Scene } from './scene'
import type { PictureSource } from './source'
import { parseTransition } from './transitions'
import { applyViewProps, convertFov, copyViewState, defaultViewState } from './viewState'
import { parseDepthMap, parseWalk } from './walk'
import { WalkRun } from './walkRun'
import { ViewerWalks } from './viewerWalks'

export abstract class ViewerScenes extends ViewerWalks {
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

  protected abortPending(): void {
    const pending = this.pendingLoad
    this.pendingLoad = null
    pending?.reject(abortError('The scene load was replaced by another'))
  }

  protected retireOutgoing(): void {
    if (!this.outgoing) return
    const t = this.transition
    if (t && !t.started && !t.target && t.transition.type !== 'none') t.target = this.snapshot()
    this.outgoing.source.dispose()
    this.outgoing = null
  }

  protected restoreOutgoing(): void {
    if (!this.outgoing) return
    this.source?.dispose()
    this.source = this.outgoing.source
    this.scene = this.outgoing.scene
    this.outgoing = null
    this.endTransition(false)
    this.constrain()
    this.invalidate()
  }

  protected endTransition(announce = true): void {
    const t = this.transition
    if (!t) return
    this.transition = null
    this.renderer.deleteTarget(t.target)
    if (announce && t.started) this.events.emit('transitionend', this.scene)
  }
}
