import { describe, expect, it } from 'vitest'
import {
  chevronGeometry,
  floatingArrowPlacement,
  nearestConnection,
  ringPitch,
  sphereAngle,
  spreadYaws,
  vrArrowPoint,
} from './walkArrows'

const gaps = (yaws: number[]) => {
  const sorted = yaws.map((y) => ((y % 360) + 360) % 360).sort((a, b) => a - b)
  return sorted.map((y, i) => (i + 1 < sorted.length ? sorted[i + 1] - y : sorted[0] + 360 - y))
}

describe('spreading link directions', () => {
  it('moves two close links apart by half the shortfall each, across the ±180 seam too', () => {
    expect(spreadYaws([10, 15]).map((y) => +y.toFixed(4))).toEqual([5.5, 19.5])
    expect(spreadYaws([178, -178]).map((y) => +y.toFixed(4))).toEqual([173, -173])
    expect(spreadYaws([-40, 100])).toEqual([-40, 100])
  })

  it.each([
    [10, 14],
    [30, 12],
  ])('%d links in one place end at least %d° apart', (count, least) => {
    const shown = spreadYaws(Array.from({ length: count }, (_, i) => i * 0.5))
    expect(Math.min(...gaps(shown))).toBeGreaterThan(least - 0.01)
  })
})

describe('chevrons on the ring', () => {
  it('follows the view pitch table', () => {
    expect([-120, -90, -45, 0, 45, 90, 120].map(ringPitch)).toEqual([90, 90, 57.5, 25, 57.5, 90, 90])
  })

  it('lies on the ground in the link direction, its tip further out than its wings', () => {
    const { points, label } = chevronGeometry(30, 0, 30)
    const [tip, wing] = points
    expect(tip.yaw).toBeCloseTo(30, 6)
    expect(tip.pitch).toBeGreaterThan(0)
    expect(tip.pitch).toBeLessThan(wing.pitch)
    expect(points[1].yaw).toBeLessThan(30)
    expect(points[4].yaw).toBeGreaterThan(30)
    expect(label.pitch).toBeLessThan(tip.pitch)
    const shadow = chevronGeometry(30, 0, 30, true).points[0]
    expect(shadow.pitch).toBeGreaterThan(tip.pitch)
    const aside = chevronGeometry(0, 0, 90).points[0]
    expect(sphereAngle(aside, { yaw: 90, pitch: 25 })).toBeLessThan(15)
  })

  it('the floating arrow points at the nearest link within reach only', () => {
    expect(nearestConnection({ yaw: 85, pitch: 30 }, [0, 90, -90])).toBe(1)
    expect(nearestConnection({ yaw: 45, pitch: 25 }, [0, 90])).toBe(-1)
  })
})

describe('the floating arrow', () => {
  const settings = {
    floatingArrowReach: 20,
    floatingArrowScale: 10,
    floatingArrowAlpha: 0.6,
    floatingArrowAutohide: true,
  }

  it.each([
    // pointer point, displayed link yaws -> near, opacity (null: hidden)
    [{ yaw: 5, pitch: 30 }, [0, 180], true, 0.6],
    [{ yaw: 90, pitch: 30 }, [0, 180], false, 0],
    [{ yaw: 0, pitch: -10 }, [0], null, null],
    [{ yaw: 0, pitch: 0 }, [0], null, null],
  ])('at %j with links %j is near: %s, opacity %s', (point, yaws, near, opacity) => {
    const placement = floatingArrowPlacement(point, yaws, settings)
    if (near === null) return expect(placement).toBeNull()
    expect(placement).toMatchObject({ near, opacity, yaw: point.yaw, pitch: point.pitch, rx: point.pitch - 90 })
    expect(placement!.scale).toBeCloseTo(point.pitch * 0.03, 9)
  })

  it('without autohide stays visible away from the links', () => {
    expect(
      floatingArrowPlacement({ yaw: 90, pitch: 30 }, [0], { ...settings, floatingArrowAutohide: false })?.opacity,
    ).toBe(0.6)
    expect(floatingArrowPlacement(null, [0], settings)).toBeNull()
  })
})

describe('the floating arrow in a headset', () => {
  const pointer = (id: string, direction: [number, number, number], target: unknown = null) => ({
    id,
    pressed: false,
    origin: [0, 0, 0] as [number, number, number],
    direction,
    target,
  })
  const down30: [number, number, number] = [0, Math.sin(Math.PI / 6), Math.cos(Math.PI / 6)]

  it.each([
    ['no controllers: the view centre', [], null, { yaw: 10, pitch: 40 }, { yaw: 10, pitch: 40 }],
    ['no controllers, looking near the horizon', [], null, { yaw: 10, pitch: 4 }, null],
    [
      'the active controller aims 30 degrees down',
      [pointer('left:1', [1, 0, 0]), pointer('right:2', down30)],
      'right:2',
      { yaw: 0, pitch: 0 },
      { yaw: 0, pitch: 30 },
    ],
    [
      'the first controller when none was pressed',
      [pointer('left:1', down30)],
      null,
      { yaw: 0, pitch: 0 },
      { yaw: 0, pitch: 30 },
    ],
    ['a controller aiming at a hotspot', [pointer('left:1', down30, {})], null, { yaw: 0, pitch: 60 }, null],
  ])('%s', (_, controllers, active, view, want) => {
    const got = vrArrowPoint(controllers, active, view)
    if (!want) return expect(got).toBeNull()
    expect(got!.yaw).toBeCloseTo(want.yaw, 6)
    expect(got!.pitch).toBeCloseTo(want.pitch, 6)
  })
})
