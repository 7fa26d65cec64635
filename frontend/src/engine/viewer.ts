// The panorama viewer: one WebGL canvas in a host element showing a scene, with animated
// view changes, scene blends and input. Frames are drawn only when something changed.
// Each feature is a layer of its own file, from viewerCore up to viewerPointers; this is the top.
import type { Scene } from './scene'
import { ViewerPointers } from './viewerPointers'
import type { ViewerOptions } from './viewerCore'

export type { LookToOptions, ScreenshotOptions, ViewerOptions } from './viewerCore'

export function createViewer(container: HTMLElement, options: ViewerOptions = {}): Viewer {
  return new Viewer(container, options)
}

export class Viewer extends ViewerPointers {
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
