import { describe, expect, it } from 'vitest'
import { newEditDocument } from '../document/editDocument'
import { brushRadiusDegrees } from '../session/editPreview'
import {
  brushDistance,
  discRadiusPixels,
  focalPixels,
  maskReady,
  quickRemoveRequest,
  removalFailure,
  stageBrushRadius,
  StrokeBuilder,
} from './quickRemoveStrokes'

// A refusal as the bridge hands it over when the native side named its kind.
const cancel = (message: string) => Object.assign(new Error(message), { kind: 'cancelled' })

describe('brush size on the sphere', () => {
  it('turns a 48 px brush on a 1920 px view of 90 degrees into about 1.43 degrees', () => {
    const context = { horizontalFov: 90, maximumTextureEdge: 8192, viewportWidth: 1920, viewportHeight: 1080 }
    expect(brushRadiusDegrees(48, context)).toBeCloseTo((Math.atan(24 / 960) * 180) / Math.PI, 9)
    expect(brushRadiusDegrees(48, context)).toBeCloseTo(1.43, 2)
    expect(brushRadiusDegrees(48, null)).toBe(2.5)
    expect(stageBrushRadius(undefined)).toBe(2.5)
    expect(stageBrushRadius(40)).toBe(15)
  })

  it('draws a point of the mask as large on the screen as on the sphere', () => {
    const focal = focalPixels(1920, 90)
    expect(focal).toBeCloseTo(960, 9)
    expect(discRadiusPixels(focal, (Math.atan(24 / 960) * 180) / Math.PI)).toBeCloseTo(24, 9)
    expect(discRadiusPixels(focal, 0.0001)).toBe(1)
    expect(focalPixels(1000, 400)).toBeCloseTo(focalPixels(1000, 179), 9)
  })
})

describe('brush strokes', () => {
  it('skips points closer than the spacing of the radius', () => {
    const builder = new StrokeBuilder('brush', { ath: 0, atv: 0 }, 2)
    // Spacing: max(0.03, 0.12 × 2) = 0.24 degrees.
    expect(builder.add({ ath: 0.2, atv: 0 }, 2)).toBeNull()
    expect(builder.add({ ath: 0.25, atv: 0 }, 2)).toMatchObject({ ath: 0.25, radiusDegrees: 2, pressure: 1 })
    expect(builder.add({ ath: 0.25, atv: 0.01 }, 0.1)).toBeNull()
    expect(builder.add({ ath: 0.25, atv: 0.04 }, 0.1)).not.toBeNull()
    expect(builder.copy().points).toHaveLength(3)
    expect(builder.copy().points).not.toBe(builder.stroke.points)
  })

  it('measures yaw across the seam, shrunk by the pitch', () => {
    expect(brushDistance({ ath: 179.9, atv: 0 }, { ath: -179.9, atv: 0 })).toBeCloseTo(0.2, 9)
    expect(brushDistance({ ath: 0, atv: 60 }, { ath: 1, atv: 60 })).toBeCloseTo(0.5, 9)
  })

  it('is ready only with a painted point', () => {
    const stroke = (tool: 'brush' | 'erase', points: number) => ({
      id: 's',
      tool,
      points: Array.from({ length: points }, () => ({ ath: 0, atv: 0, radiusDegrees: 1, pressure: 1 as const })),
    })
    expect(maskReady([])).toBe(false)
    expect(maskReady([stroke('erase', 3)])).toBe(false)
    expect(maskReady([stroke('brush', 0)])).toBe(false)
    expect(maskReady([stroke('erase', 2), stroke('brush', 1)])).toBe(true)
  })
})

describe('removal requests', () => {
  it('sends copies at 512 × 512 so later edits cannot change a running request', () => {
    const document = newEditDocument()
    const strokes = [new StrokeBuilder('brush', { ath: 1, atv: 2 }, 1.5).stroke]
    const request = quickRemoveRequest('gen-1', document, strokes, { touchedAdjustments: [] })
    strokes[0].points[0].ath = 99
    document.markups.items.push({} as never)
    expect(request).toMatchObject({
      generation: 'gen-1',
      outputSize: { width: 512, height: 512 },
      interaction: { touchedAdjustments: [] },
    })
    expect(request.strokes[0].points[0].ath).toBe(1)
    expect(request.document.markups.items).toHaveLength(0)
  })

  it.each([
    [cancel('Object removal was cancelled'), 'Object removal was cancelled', true],
    [cancel('Stopped'), 'Stopped', true],
    [new Error('Object removal was cancelled'), 'Object removal was cancelled', false],
    [new Error('The mask is empty.'), 'The mask is empty.', false],
    [new Error(''), 'The object could not be removed from this selection.', false],
    [42, 'The object could not be removed from this selection.', false],
  ])('failure %s', (reason, message, cancelled) => expect(removalFailure(reason)).toEqual({ message, cancelled }))
})
