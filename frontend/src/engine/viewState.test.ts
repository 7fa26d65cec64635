import { describe, expect, it } from 'vitest'
import { fovPair } from './camera'
import {
  applyViewProps,
  constrainView,
  convertFov,
  copyViewState,
  defaultViewState,
  detectDesktop,
  pixelZoomFov,
  snapPixelRatio,
  zoomFov,
  type Extent,
  type ViewState,
} from './viewState'

const stage = { width: 1600, height: 900 }
const fresh = (patch: Partial<ViewState> = {}): ViewState => ({ ...copyViewState(defaultViewState(true)), ...patch })
const vfovOf = (s: ViewState, size = stage) => fovPair(s.fov, s.fovType, size.width, size.height, s.mfovRatio).vfov
const extent = (patch: Partial<Extent>): Extent => ({
  hfov: 360,
  vfov: 180,
  voffset: 0,
  pixelsPerRadian: 0,
  flat: false,
  ...patch,
})

describe('validating assignment', () => {
  it.each([
    [{ yaw: 190 }, 'yaw', -170],
    [{ yaw: '45' }, 'yaw', 45],
    [{ yaw: 'abc' }, 'yaw', 0],
    [{ pitch: Infinity }, 'pitch', 0],
    [{ fovType: 'XFOV' }, 'fovType', 'VFOV'],
    [{ fovType: 'HFOV' }, 'fovType', 'HFOV'],
    [{ limitView: 'sideways' }, 'limitView', 'auto'],
    [{ limitView: 'lookat' }, 'limitView', 'lookat'],
    [{ stereographic: 0 }, 'stereographic', false],
    [{ bounds: { yawMin: 10, yawMax: 5, pitchMin: 0, pitchMax: 1 } }, 'bounds', null],
    [
      { bounds: { yawMin: '-10', yawMax: 5, pitchMin: 0, pitchMax: 1 } },
      'bounds',
      { yawMin: -10, yawMax: 5, pitchMin: 0, pitchMax: 1 },
    ],
    [{ bounds: { yawMin: 0, yawMax: 5, pitchMin: 0 } }, 'bounds', null],
    [{ maxPixelZoom: 0 }, 'maxPixelZoom', null],
    [{ maxPixelZoom: 2 }, 'maxPixelZoom', 2],
    [{ maxPixelZoom: null }, 'maxPixelZoom', null],
  ] as [Record<string, unknown>, keyof ViewState, unknown][])('%j sets %s to %j', (partial, key, value) => {
    const s = fresh()
    applyViewProps(s, partial)
    expect(s[key]).toEqual(value)
  })

  it('the defaults follow the device kind and are a frozen template', () => {
    expect(defaultViewState(true).fovType).toBe('VFOV')
    expect(defaultViewState(false).fovType).toBe('MFOV')
    expect(Object.isFrozen(defaultViewState(true))).toBe(true)
  })

  it.each([
    [undefined, true],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/140' }, true],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14) Mobile' }, false],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', maxTouchPoints: 5 }, false],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', maxTouchPoints: 0 }, true],
  ])('desktop detection of %j is %s', (nav, desktop) => expect(detectDesktop(nav)).toBe(desktop))
})

describe('view limits', () => {
  it('a 180 x 90 partial sphere in auto mode stops zooming out at 90 degrees and keeps its yaw inside', () => {
    const s = fresh({ fov: 150, yaw: 80 })
    const e = extent({ hfov: 180, vfov: 90 })
    expect(constrainView(s, stage, e)).toBe(true)
    const v = vfovOf(s)
    // dy = 180 shows at most 2 atan(tan(89.9995) * 900/1600) vertically; dp = 90 is the tighter cap here
    expect(v).toBeLessThanOrEqual(90 + 1e-9)
    const hfov = fovPair(s.fov, s.fovType, 1600, 900).hfov
    expect(s.yaw).toBeCloseTo(90 - hfov / 2, 9)
    expect(s.pitch).toBe(0)
  })

  it('a flat picture cannot be magnified beyond one picture pixel per screen pixel by default', () => {
    const e: Extent = { hfov: 60, vfov: 40, voffset: 0, pixelsPerRadian: 2000 / ((60 * Math.PI) / 180), flat: true }
    const s = fresh({ fov: 1 })
    constrainView(s, stage, e)
    const v = vfovOf(s)
    expect(v).toBeCloseTo(900 / (e.pixelsPerRadian * (Math.PI / 180)), 6)
    // at that field the picture pixel density equals the screen's
    const screenPerDegree = 900 / v
    expect(screenPerDegree).toBeCloseTo(e.pixelsPerRadian * (Math.PI / 180), 6)
  })

  it('maxPixelZoom limits a sphere by bisection to the field where the centre matches the limit', () => {
    const e = extent({ pixelsPerRadian: 8192 / (2 * Math.PI) })
    const field = pixelZoomFov(e, 2, stage)
    const h = Math.tan((field * Math.PI) / 360)
    const c = 450 / h
    const l = Math.atan((h * 1600) / 900)
    expect(c / Math.sqrt(Math.cos(l))).toBeCloseTo(e.pixelsPerRadian * 2, 3)
    const s = fresh({ fov: 1, maxPixelZoom: 2 })
    constrainView(s, stage, e)
    expect(vfovOf(s)).toBeCloseTo(field, 6)
  })

  it('lookat clamps the view centre to the bounds whatever the field of view', () => {
    for (const fov of [20, 90, 150]) {
      const s = fresh({
        limitView: 'lookat',
        bounds: { yawMin: -30, yawMax: 30, pitchMin: -10, pitchMax: 10 },
        yaw: 50,
        pitch: 40,
        fov,
      })
      constrainView(s, stage, null)
      expect(s.yaw).toBe(30)
      expect(s.pitch).toBe(10)
      expect(s.fov).toBe(fov)
    }
  })

  it('offrange centres the pitch when the bounds are lower than the view and clamps only the yaw', () => {
    const s = fresh({
      limitView: 'offrange',
      bounds: { yawMin: -90, yawMax: 90, pitchMin: -20, pitchMax: 20 },
      yaw: 100,
      pitch: 15,
      fov: 90,
    })
    constrainView(s, stage, null)
    expect(s.pitch).toBe(0)
    expect(s.fov).toBe(90)
    const hfov = fovPair(90, 'VFOV', 1600, 900).hfov
    expect(s.yaw).toBeCloseTo(90 - hfov / 2, 9)
  })

  it('range limits the field to the bounds; fullrange to the larger of the two spans', () => {
    const bounds = { yawMin: -60, yawMax: 60, pitchMin: -30, pitchMax: 30 }
    const byYaw = (2 * Math.atan((Math.tan((60 * Math.PI) / 180) * 900) / 1600) * 180) / Math.PI
    const range = fresh({ limitView: 'range', bounds, fov: 120 })
    constrainView(range, stage, null)
    expect(vfovOf(range)).toBeCloseTo(Math.min(60, byYaw), 9)
    const full = fresh({ limitView: 'fullrange', bounds, fov: 120 })
    constrainView(full, stage, null)
    expect(vfovOf(full)).toBeCloseTo(Math.max(60, byYaw), 9)
  })

  it('a stereographic view with distortion is capped at 170 degrees, else at 179', () => {
    const s = fresh({ distortion: 1, fovMax: 180, fov: 178 })
    constrainView(s, stage, null)
    expect(s.fov).toBeCloseTo(170, 9)
    const plain = fresh({ fovMax: 180, fov: 179.5 })
    constrainView(plain, stage, null)
    expect(plain.fov).toBeCloseTo(179, 9)
  })

  it('keeps the fov of the state type when it clamps, and reports no change inside the limits', () => {
    const s = fresh({ fovType: 'HFOV', fov: 0.5 })
    expect(constrainView(s, stage, null)).toBe(true)
    expect(s.fov).toBeCloseTo(1, 9)
    expect(constrainView(s, stage, null)).toBe(false)
  })

  it('an inverted limit pair takes the largest field', () => {
    const s = fresh({ fovMin: 120, fovMax: 60, fov: 90 })
    constrainView(s, stage, null)
    expect(s.fov).toBeCloseTo(60, 9)
  })
})

describe('zoom and conversions', () => {
  it('zooming by a factor multiplies the half-angle tangent and respects the state type', () => {
    const s = fresh()
    expect(zoomFov(90, 2, s, stage)).toBeCloseTo((2 * Math.atan(2) * 180) / Math.PI, 9)
    expect(zoomFov(170, 100, s, stage)).toBeCloseTo(179.9, 3)
    const h = fresh({ fovType: 'HFOV' })
    const vfov = fovPair(90, 'HFOV', 1600, 900).vfov
    const expectedV = (2 * Math.atan(Math.tan((vfov * Math.PI) / 360) * 0.5) * 180) / Math.PI
    expect(fovPair(zoomFov(90, 0.5, h, stage), 'HFOV', 1600, 900).vfov).toBeCloseTo(expectedV, 9)
  })

  it('convertFov keeps the same view across types and is the identity for one type', () => {
    const from = { fovType: 'VFOV' as const, mfovRatio: 4 / 3 }
    const to = { fovType: 'HFOV' as const, mfovRatio: 4 / 3 }
    expect(convertFov(90, from, from, stage)).toBe(90)
    expect(convertFov(90, from, to, stage)).toBeCloseTo(121.2843, 3)
  })

  it.each([
    [412, 2.625, false, 1080 / 412],
    [412, 2.625, true, 2.625],
    [500, 3, false, 3],
    [360, 1, false, 1],
    [1280, 1.5, false, 1920 / 1280],
  ])('snapPixelRatio(%s, %s, desktop %s)', (w, r, desktop, expected) => {
    expect(snapPixelRatio(w, r, desktop)).toBeCloseTo(expected, 12)
  })
})
