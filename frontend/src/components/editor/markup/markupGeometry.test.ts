import { describe, expect, it } from 'vitest'
import { normalizeMarkupItem, type PhotoMarkupPlacement } from '../document/editDocument'
import {
  HANDLE_RADIUS,
  draggedCentre,
  drawableQuad,
  markupCorners,
  nudged,
  resizedWidth,
  rolled,
  selectionHandles,
  tiltedAndTurned,
  type ScreenPoint,
} from './markupGeometry'
import { markupHotspotId, markupHotspotProps, markupShowable } from './markupHotspots'

const placement = (extra: Partial<PhotoMarkupPlacement> = {}): PhotoMarkupPlacement => ({
  ath: 0,
  atv: 0,
  angularWidthDegrees: 20,
  aspectRatio: 2,
  rollDegrees: 0,
  ...extra,
})

describe('markup corners on the sphere', () => {
  it('spans the angular width around the centre, top-left first', () => {
    const [tl, tr, br, bl] = markupCorners(placement())!
    expect(tr.ath - tl.ath).toBeCloseTo(20, 6)
    expect(tl.ath).toBeCloseTo(-10, 6)
    // Pitch is positive downwards: the top corners have the smaller pitch.
    expect(tl.atv).toBeLessThan(0)
    expect(bl.atv).toBeGreaterThan(0)
    expect(br.ath).toBeCloseTo(tr.ath, 6)
  })

  it('follows the centre across the seam and turns with the roll', () => {
    const seam = markupCorners(placement({ ath: 178 }))!
    expect(seam[0].ath).toBeCloseTo(168, 5)
    expect(seam[1].ath).toBeCloseTo(-172, 5)
    const quarter = markupCorners(placement({ rollDegrees: 90 }))!
    // A quarter roll brings the top-left corner to the top-right side (the box stands upright).
    expect(quarter[0].ath).toBeGreaterThan(0)
    expect(quarter[0].atv).toBeLessThan(0)
  })

  it('gives no corners when one turns behind the viewer', () => {
    expect(markupCorners(placement({ angularWidthDegrees: 120, rotationYDegrees: 80 }))).toBeNull()
    expect(markupCorners(placement({ rotationYDegrees: 30 }))).not.toBeNull()
  })

  it.each([
    [
      'a square',
      [
        { x: 0, y: 0 },
        { x: 10, y: 0 },
        { x: 10, y: 10 },
        { x: 0, y: 10 },
      ],
      true,
    ],
    [
      'the other winding',
      [
        { x: 0, y: 0 },
        { x: 0, y: 10 },
        { x: 10, y: 10 },
        { x: 10, y: 0 },
      ],
      true,
    ],
    [
      'a bow tie',
      [
        { x: 0, y: 0 },
        { x: 10, y: 10 },
        { x: 10, y: 0 },
        { x: 0, y: 10 },
      ],
      false,
    ],
    [
      'a sliver under 4 px²',
      [
        { x: 0, y: 0 },
        { x: 3, y: 0 },
        { x: 3, y: 1 },
        { x: 0, y: 1 },
      ],
      false,
    ],
  ])('outline of %s drawable: %s', (_name, points, expected) => expect(drawableQuad(points)).toBe(expected))
})

describe('markup gestures', () => {
  it('drags continuously across the seam and holds the pitch within ±85', () => {
    const start = { ath: 170, atv: 80 }
    expect(draggedCentre(start, { ath: 0, atv: 0 }, { ath: 20, atv: 0 }, 170)).toEqual({ ath: -170, atv: 80 })
    expect(draggedCentre(start, { ath: 0, atv: 0 }, { ath: 0, atv: 30 }, 170).atv).toBe(85)
    expect(draggedCentre({ ath: -175, atv: 0 }, { ath: 179, atv: 0 }, { ath: -179, atv: 0 }, -175).ath).toBeCloseTo(
      -173,
      9,
    )
  })

  it('lets the yaw follow only partly near the poles', () => {
    // At pitch 84, k = 6 / 8: three quarters of the yaw change is taken.
    const moved = draggedCentre({ ath: 0, atv: 84 }, { ath: 0, atv: 0 }, { ath: 8, atv: 0 }, 0)
    expect(moved.ath).toBeCloseTo(6, 9)
    expect(draggedCentre({ ath: 0, atv: 82 }, { ath: 0, atv: 0 }, { ath: 8, atv: 0 }, 0).ath).toBe(8)
  })

  it('resizes, rolls and tilts from the handles', () => {
    expect(resizedWidth(18, 50, 100)).toBe(36)
    expect(resizedWidth(18, 50, 1000)).toBe(90)
    expect(resizedWidth(18, 0, 0.01)).toBe(0.5)
    const centre = { x: 100, y: 100 }
    expect(rolled(170, centre, { x: 200, y: 100 }, { x: 100, y: 200 })).toBe(-100)
    expect(tiltedAndTurned(placement({ rotationXDegrees: 10 }), { x: 0, y: 0 }, { x: 30, y: -20 })).toEqual({
      rotationXDegrees: 30,
      rotationYDegrees: -30,
    })
    expect(tiltedAndTurned(placement(), { x: 0, y: 0 }, { x: -500, y: 0 }).rotationYDegrees).toBe(180)
  })

  it('nudges by a tenth of a degree, or one with Shift, folding and clamping', () => {
    expect(nudged({ ath: -180, atv: 0 }, 'ArrowLeft', false).ath).toBeCloseTo(179.9, 9)
    expect(nudged({ ath: 0, atv: 84.5 }, 'ArrowDown', true).atv).toBe(85)
    expect(nudged({ ath: 0, atv: 0 }, 'ArrowUp', true).atv).toBe(-1)
  })
})

describe('markup hotspots', () => {
  const item = (extra: Record<string, unknown> = {}) =>
    normalizeMarkupItem({
      kind: 'text',
      id: '0F8E-4a1b-9c2d',
      assetId: 'asset-1',
      text: 'Hi',
      zIndex: 2,
      placement: placement({ ath: 190 }),
      ...extra,
    })

  it('names the hotspot after the item id and refuses odd ids', () => {
    expect(markupHotspotId('0F8E-4a1b-9c2d')).toBe('lv_markup_0f8e4a1b9c2d')
    expect(markupHotspotId('short')).toBeNull()
    expect(markupHotspotId('has space in it')).toBeNull()
  })

  it('spans the angular width at the default depth and stacks above other hotspots', () => {
    const props = markupHotspotProps(item(), true, true)
    expect(props.width).toBeCloseTo(1000 * Math.tan((10 * Math.PI) / 180), 9)
    expect(props.height).toBeCloseTo(props.width / 2, 9)
    expect(props).toMatchObject({
      yaw: -170,
      zOrder: 1002,
      cursor: 'move',
      enabled: true,
      className: 'lv-markup-hotspot lv-markup-hotspot-selected',
    })
    expect(markupHotspotProps(item({ locked: true }), false, false)).toMatchObject({
      enabled: false,
      capture: false,
      cursor: '',
      className: 'lv-markup-hotspot',
    })
  })

  it('shows only drawable layers', () => {
    expect(markupShowable(item())).toBe(true)
    expect(markupShowable({ ...item(), placement: placement({ angularWidthDegrees: 150 }) })).toBe(false)
    expect(markupShowable({ ...item(), assetId: '' })).toBe(false)
    expect(markupShowable({ ...item(), placement: placement({ ath: Number.NaN }) })).toBe(false)
  })
})

describe('selection handles', () => {
  // The shortest distance from a point to a convex quad (0 inside it).
  function distanceToQuad(p: ScreenPoint, quad: ScreenPoint[]): number {
    const inside = quad.every((a, i) => {
      const b = quad[(i + 1) % 4]
      return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) >= 0
    })
    if (inside) return 0
    return Math.min(
      ...quad.map((a, i) => {
        const b = quad[(i + 1) % 4]
        const t = Math.max(
          0,
          Math.min(1, ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / ((b.x - a.x) ** 2 + (b.y - a.y) ** 2)),
        )
        return Math.hypot(p.x - (a.x + t * (b.x - a.x)), p.y - (a.y + t * (b.y - a.y)))
      }),
    )
  }
  const box = (w: number, h: number, turn = 0): ScreenPoint[] =>
    [
      [-w, -h],
      [w, -h],
      [w, h],
      [-w, h],
    ].map(([x, y]) => ({
      x: 300 + (x / 2) * Math.cos(turn) - (y / 2) * Math.sin(turn),
      y: 200 + (x / 2) * Math.sin(turn) + (y / 2) * Math.cos(turn),
    }))

  it.each([
    ['a small text layer', box(40, 14)],
    ['a tiny square', box(8, 8)],
    ['a wide, flat line of text', box(220, 12)],
    ['a small layer rolled a quarter', box(40, 14, Math.PI / 2)],
  ])('never cover %s', (_name, quad) => {
    const handles = selectionHandles({ x: 300, y: 200 }, quad, true)
    for (const point of [handles.roll, handles.tilt!, handles.resize, handles.remove])
      expect(distanceToQuad(point, quad)).toBeGreaterThan(HANDLE_RADIUS)
  })
})
