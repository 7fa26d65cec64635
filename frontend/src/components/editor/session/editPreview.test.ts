import { describe, expect, it } from 'vitest'
import {
  brushRadiusDegrees,
  edgeText,
  editProgressStatus,
  previewTargetEdge,
  removalProgressStatus,
  sourceQualityRefusal,
  suggestedExportName,
} from './editPreview'

const context = (viewportWidth: number, horizontalFov: number, maximumTextureEdge = 16384) => ({
  viewportWidth,
  horizontalFov,
  maximumTextureEdge,
  viewportHeight: 900,
})

describe('preview sizes', () => {
  it.each([
    ['1600 px at 90° needs 6400 and asks for 8192', context(1600, 90), 20000, 8192],
    ['capped by the source', context(1600, 90), 6000, 6000],
    ['capped by the texture limit', context(1600, 90, 4096), 20000, 4096],
    ['a wide view needs little', context(1000, 180), 20000, 2048],
    ['the middle bucket', context(1000, 100), 20000, 4096],
  ])('%s', (_name, ctx, longest, expected) => expect(previewTargetEdge(ctx, longest)).toBe(expected))

  it('refuses source quality beyond 16384 × 8192 before the texture limit', () => {
    expect(sourceQualityRefusal(20000, 10000, 8192)).toBe(
      'Source quality is available for panoramas up to 16,384 × 8,192. Keeping the high-quality preview.',
    )
    expect(sourceQualityRefusal(16384, 8192, 8192)).toBe(
      'Source quality exceeds this device’s 8K texture limit. Keeping the high-quality preview.',
    )
    expect(sourceQualityRefusal(16384, 8192, 16384)).toBeNull()
  })

  it.each([
    [2048, '2K'],
    [4096, '4K'],
    [16384, '16.4K'],
    [10000, '10.0K'],
    [1500, '2K'],
    [900, '900 px'],
    [0, 'Preparing'],
    [Number.NaN, 'Preparing'],
  ])('edge %s → %s', (edge, text) => expect(edgeText(edge)).toBe(text))
})

describe('brush radius', () => {
  it('turns a screen diameter into degrees on the sphere', () => {
    expect(brushRadiusDegrees(48, context(1920, 90))).toBeCloseTo((Math.atan(24 / 960) * 180) / Math.PI, 6)
    expect(brushRadiusDegrees(48, context(1920, 90))).toBeCloseTo(1.43, 2)
    expect(brushRadiusDegrees(180, context(100, 179))).toBe(15)
    expect(brushRadiusDegrees(8, context(100000, 1))).toBe(0.05)
    expect(brushRadiusDegrees(48, null)).toBe(2.5)
  })
})

describe('export file names', () => {
  it.each([
    ['Harbour.Sunset.jpg', 'jpeg', 'Harbour.Sunset-edited.jpg'],
    ['roof: a/b*c?.png', 'png', 'roof- a-b-c--edited.png'],
    ['  ﬁeld   trip .jpg', 'jpeg', 'field trip-edited.jpg'],
    ['a\tb.jpg', 'jpeg', 'a-b-edited.jpg'],
    ['.jpg', 'jpeg', '.jpg-edited.jpg'],
    [undefined, 'jpeg', 'panorama-edited.jpg'],
    [`${'x'.repeat(200)}.jpg`, 'png', `${'x'.repeat(120)}-edited.png`],
  ] as const)('%s', (name, format, expected) => expect(suggestedExportName(name, format)).toBe(expected))
})

describe('progress texts', () => {
  it.each([
    [{ phase: 'exporting', progress: 0.456 }, 'Exporting edited panorama 46%…', 'neutral'],
    [{ phase: 'rendering', progress: 1 }, 'Rendering edited rendition 100%…', 'success'],
    [{ phase: 'analyzing' }, 'Analyzing panorama…', 'neutral'],
    [{ phase: 'exporting', stage: 'cancelled' }, 'Export cancelled. Your editing session is still open.', 'neutral'],
    [{ phase: 'exporting', error: 'Disk full.' }, 'Disk full.', 'error'],
  ])('%o', (event, message, tone) => expect(editProgressStatus(event)).toEqual({ message, tone }))

  it.each([
    [{ stage: 'inpainting', progress: 0.5, elapsedMs: 2345 }, 'Removing the selected object 50% · 2.3 s…', 'neutral'],
    [{ progress: 2, elapsedMs: 999 }, 'Starting object removal 100%…', 'neutral'],
    [{ stage: 'cancelled' }, 'Object removal cancelled. Your mask is ready to use again.', 'neutral'],
    [{ stage: 'error', error: 'The mask is empty.' }, 'The mask is empty.', 'error'],
  ])('removal %o', (event, message, tone) => expect(removalProgressStatus(event)).toEqual({ message, tone }))
})
