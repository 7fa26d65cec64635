// The contract every picture source (built-in or supplied by a caller) keeps with the viewer.
import type { Camera } from './camera'
import type { LoadQueue } from './loadQueue'
import type { Renderer } from './renderer'
import type { TextureRecord } from './gl'
import type { Extent } from './viewState'

export interface SourceFrame {
  camera: Camera
  pixelRatio: number
  frame: number
}

export interface SourceHost {
  renderer: Renderer
  queue: LoadQueue
  invalidate: () => void
  /** Bytes of texture a tiled source may keep. */
  memoryBudget: number
  maxPictureSide: number
  desktop: boolean
  /** Milliseconds left of a running walk (0 when none). */
  busyFor: () => number
}

export interface PictureSource {
  extent: Extent
  loadState: number
  progress: number
  ready: Promise<void>
  onComplete: (() => void) | null
  update(frame: SourceFrame): void
  draw(alpha: number, fading: boolean): void
  /** A texture it draws whose texels it knows (see TextureRecord.probe), once it has one. */
  probeTexture?(): TextureRecord | null
  dispose(): void
}

export const MIB = 1024 * 1024

export function isTouchDevice(): boolean {
  if (typeof window === 'undefined') return false
  const touch = 'ontouchstart' in window && (navigator.maxTouchPoints ?? 0) > 0
  return touch || (typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches)
}

/** Resolves or rejects once, whichever comes first; later calls are ignored. */
export class Settle {
  readonly promise: Promise<void>
  settled = false
  private res!: () => void
  private rej!: (e: unknown) => void
  constructor() {
    this.promise = new Promise<void>((resolve, reject) => {
      this.res = resolve
      this.rej = reject
    })
    // A source that is disposed before anyone waits must not raise an unhandled rejection.
    this.promise.catch(() => undefined)
  }
  resolve(): void {
    if (this.settled) return
    this.settled = true
    this.res()
  }
  reject(error: unknown): void {
    if (this.settled) return
    this.settled = true
    this.rej(error)
  }
}
