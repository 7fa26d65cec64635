// The viewer's `view`: one property per view-state key, each write validated and constrained.
import { fovPair } from './camera'
import { copyViewState, type ViewState } from './viewState'

interface ViewOwner {
  state: ViewState
  width: number
  height: number
  applyView(partial: Partial<Record<keyof ViewState, unknown>>): void
}

const KEYS: readonly (keyof ViewState)[] = [
  'yaw',
  'pitch',
  'roll',
  'fov',
  'fovType',
  'fovMin',
  'fovMax',
  'mfovRatio',
  'distortion',
  'distortionFovLink',
  'stereographic',
  'architectural',
  'pannini',
  'limitView',
  'bounds',
  'maxPixelZoom',
  'tx',
  'ty',
  'tz',
]

export interface ViewController extends ViewState {}

export class ViewController {
  constructor(private readonly owner: ViewOwner) {
    for (const key of KEYS) {
      Object.defineProperty(this, key, {
        enumerable: true,
        get: () => owner.state[key],
        set: (value: unknown) => owner.applyView({ [key]: value }),
      })
    }
  }

  set(partial: Partial<Record<keyof ViewState, unknown>>): void {
    this.owner.applyView(partial)
  }

  get(): ViewState {
    return copyViewState(this.owner.state)
  }

  resetLimits(): void {
    this.owner.applyView({ bounds: null })
  }

  private pair() {
    const s = this.owner.state
    return fovPair(s.fov, s.fovType, this.owner.width, this.owner.height, s.mfovRatio)
  }

  get hfov(): number {
    return this.pair().hfov
  }

  get vfov(): number {
    return this.pair().vfov
  }
}
