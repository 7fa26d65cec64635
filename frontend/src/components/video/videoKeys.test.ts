import { describe, expect, it, vi } from 'vitest'

vi.mock('../../backend', () => ({ backend: {} }))
const { runVideoKey } = await import('./videoKeys')

function actions(sphere: boolean) {
  const calls: string[] = []
  const note =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push(args.length ? `${name} ${args.join(' ')}` : name)
  const a = {
    sphere,
    snapshotPossible: sphere,
    togglePlay: note('play'),
    toggleMute: note('mute'),
    toggleFullscreen: note('fullscreen'),
    toggleSnapshot: note('snapshot'),
    seek: note('seek'),
    seekBy: note('seekBy'),
    step: note('step'),
    resetView: note('reset'),
    zoom: note('zoom'),
    look: note('look'),
  }
  return { a, calls }
}

const key = (k: string, shiftKey = false, target: Element | null = null) => {
  const event = new KeyboardEvent('keydown', { key: k, shiftKey })
  Object.defineProperty(event, 'target', { value: target })
  return event
}

describe('video keys', () => {
  it.each([
    ['k', false, true, 'play'],
    [' ', false, true, 'play'],
    ['J', false, true, 'seekBy -10'],
    ['l', false, true, 'seekBy 10'],
    ['M', false, true, 'mute'],
    ['f', false, true, 'fullscreen'],
    ['Home', false, true, 'seek 0'],
    [',', false, true, 'step -1'],
    ['.', false, true, 'step 1'],
    ['0', false, true, 'reset'],
    ['=', false, true, 'zoom true'],
    ['_', false, true, 'zoom false'],
    ['S', true, true, 'snapshot'],
    ['ArrowLeft', true, true, 'seekBy -5'],
    ['ArrowLeft', false, true, 'look -8 0'],
    ['ArrowDown', false, true, 'look 0 6'],
    ['ArrowRight', false, false, 'seekBy 5'],
  ])('%s (shift %s, sphere %s) runs %s', (k, shift, sphere, expected) => {
    const { a, calls } = actions(sphere)
    expect(runVideoKey(key(k, shift), a)).toBe(true)
    expect(calls).toEqual([expected])
  })

  it('leaves other keys, the arrows up and down of a flat video and Space on a button alone', () => {
    const { a, calls } = actions(false)
    const button = document.createElement('button')
    for (const event of [key('x'), key('ArrowUp'), key(' ', false, button)]) expect(runVideoKey(event, a)).toBe(false)
    expect(runVideoKey(key('S', true), a)).toBe(true)
    expect(calls).toEqual([])
  })
})
