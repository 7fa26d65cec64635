import { describe, expect, it } from 'vitest'
import type { Renderer } from './renderer'
import type { PictureSource } from './source'
import { parseTransition } from './transitions'
import { Tweener } from './tweener'
import { parseWalk, walkFade, type Walk } from './walk'
import { WalkRun } from './walkRun'

/** A renderer whose cube renders take `renderSeconds` of the clock each, as a slow GPU does. */
function slowRenderer(clock: { now: number }, renderSeconds: number): Renderer {
  const gl = { ARRAY_BUFFER: 1, ELEMENT_ARRAY_BUFFER: 2, STATIC_DRAW: 3 } as Record<string, unknown>
  for (const name of ['bindBuffer', 'bufferData', 'deleteBuffer']) gl[name] = () => undefined
  gl.createBuffer = () => ({})
  return {
    gl,
    caps: { uintIndices: true, maxTextureSize: 4096 },
    createCubeTarget: () => ({}),
    deleteCubeTarget: () => undefined,
    renderCube: (_cube: unknown, draw: () => void) => {
      clock.now += renderSeconds
      draw()
    },
    resetState: () => undefined,
  } as unknown as Renderer
}

const source = { loadState: 3, progress: 1, draw: () => undefined } as unknown as PictureSource

function walkOf(record: Record<string, unknown>): Walk {
  const walk = parseWalk(record)
  if (!walk) throw new Error('not a walk')
  return walk
}

describe('a walk started after a slow render', () => {
  it.each([0.004, 0.17, 0.9])('moves the camera and fades on one start (render %s s)', async (renderSeconds) => {
    const clock = { now: 10 }
    const tweens = new Tweener(() => clock.now)
    tweens.update(clock.now)
    const walk = walkOf({
      kind: 'sphere',
      yaw: 0,
      distance: 200,
      duration: 2,
      easing: 'linear',
      crossfade: { start: 0, end: 1, easing: 'linear' },
    })
    const blend = parseTransition('BLEND(2, linear)')
    const run = new WalkRun(slowRenderer(clock, renderSeconds), walk, blend, 256)
    const asked = clock.now
    const moved = run.begin(source, null, tweens, () => undefined)
    // The start is after the new scene's cube was drawn, not when the walk was asked for.
    expect(run.startedAt).toBeCloseTo(asked + renderSeconds, 9)
    expect(run.camera.tz).toBeCloseTo(-200, 9)

    for (const part of [0.25, 0.5, 0.75]) {
      const time = run.startedAt + part * walk.duration
      tweens.update(time)
      expect(run.camera.tz, `camera at ${part}`).toBeCloseTo(-200 * (1 - part), 6)
      expect(walkFade(walk, run.blend, run.elapsed(time)), `fade at ${part}`).toBeCloseTo(part, 6)
    }
    // The walk is over exactly when the camera arrives: its last frame is no jump.
    const end = run.startedAt + run.length
    tweens.update(end - 1e-3)
    expect(run.camera.tz).toBeCloseTo(-0.1, 6)
    tweens.update(end)
    expect(run.elapsed(end)).toBeGreaterThanOrEqual(run.length)
    expect(run.camera.tz).toBe(0)
    await expect(moved).resolves.toBe(true)
  })
})
