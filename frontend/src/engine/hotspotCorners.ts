// Where a screen-aligned hotspot's corners lie: on the screen, rotated about its anchor, and in
// space, as a quad at its anchor facing the eye. Drawing and hit tests place it the same way.
import { DEG, type Vec3 } from './camera'
import { addVec, anchorFraction, cross, normalise, scaleVec, subVec } from './hotspotGeometry'
import type { Hotspot } from './hotspot'

/** Screen corners TL, TR, BL, BR of a screen-aligned box: rotated about its anchor point. */
export function screenRect(
  hotspot: Hotspot,
  at: { x: number; y: number },
  width: number,
  height: number,
): [number, number][] {
  const p = hotspot.props
  const [ax, ay] = anchorFraction(p.anchor)
  const cx = at.x + p.ox
  const cy = at.y + p.oy
  const c = Math.cos(p.rotate * DEG)
  const s = Math.sin(p.rotate * DEG)
  return (
    [
      [0, 0],
      [width, 0],
      [0, height],
      [width, height],
    ] as const
  ).map(([x, y]) => {
    const lx = x - ax * width
    const ly = y - ay * height
    return [cx + lx * c - ly * s, cy + lx * s + ly * c] as [number, number]
  })
}

/** A screen-aligned picture seen in space: a quad at its anchor facing the eye. */
export function billboardCorners(hotspot: Hotspot, eye: Vec3, width: number, height: number): Vec3[] {
  const p = hotspot.props
  const anchor = hotspot.anchorPosition()
  const n = normalise(subVec(anchor, eye))
  let right = normalise([n[2], 0, -n[0]])
  if (right[0] === 0 && right[2] === 0) right = [1, 0, 0]
  let down = cross(n, right)
  if (p.rotate !== 0) {
    const c = Math.cos(p.rotate * DEG)
    const s = Math.sin(p.rotate * DEG)
    const r = addVec(scaleVec(right, c), scaleVec(down, s))
    down = addVec(scaleVec(down, c), scaleVec(right, -s))
    right = r
  }
  const [ax, ay] = anchorFraction(p.anchor)
  const at = (x: number, y: number): Vec3 =>
    addVec(anchor, addVec(scaleVec(right, (x - ax * width + p.ox) * 2), scaleVec(down, (y - ay * height + p.oy) * 2)))
  return [at(0, 0), at(width, 0), at(0, height), at(width, height)]
}
