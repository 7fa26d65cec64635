import { describe, expect, it, vi } from 'vitest'
import { Emitter } from './emitter'
import { createViewer } from './viewer'

describe('events', () => {
  it('calls listeners in order, survives a throwing one, and lets listeners unsubscribe while called', () => {
    const events = new Emitter()
    const calls: string[] = []
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const offA = events.on('frame', () => {
      calls.push('a')
      offA()
    })
    events.on('frame', () => {
      throw new Error('boom')
    })
    events.once('frame', (p) => calls.push('once:' + p))
    events.on('frame', () => calls.push('c'))
    events.emit('frame', 1)
    events.emit('frame', 2)
    expect(calls).toEqual(['a', 'once:1', 'c', 'c'])
    expect(error).toHaveBeenCalledWith('[lumivora-engine] listener failed', '"frame"', expect.any(Error))
    expect(events.has('frame')).toBe(true)
    events.clear()
    expect(events.has('frame')).toBe(false)
    error.mockRestore()
  })
})

describe('viewer without WebGL', () => {
  it('throws "WebGL is not available" and leaves the container as it was', () => {
    const container = document.createElement('div')
    document.body.appendChild(container)
    expect(() => createViewer(container)).toThrow('WebGL is not available')
    expect(container.children).toHaveLength(0)
    expect(container.style.position).toBe('relative')
  })
})
