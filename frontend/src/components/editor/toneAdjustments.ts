// The twelve tone adjustments of an edit, on the sliders' scale.
export interface ToneAdjustments {
  brilliance: number
  exposure: number
  highlights: number
  shadows: number
  brightness: number
  contrast: number
  blackPoint: number
  saturation: number
  vibrance: number
  warmth: number
  tint: number
  definition: number
}
