import { describe, expect, it } from 'vitest'
import { returnPath } from './returnPath'

describe('returnPath', () => {
  it.each([
    [
      'from of a photo route',
      { name: 'photo', query: { from: '/library/r1?kind=partial' }, fullPath: '/photo/p' },
      '/library/r1?kind=partial',
    ],
    [
      'protocol-relative from is ignored',
      { name: 'video', query: { from: '//evil.example' }, fullPath: '/video/s' },
      '/video/s',
    ],
    [
      'from on another route is ignored',
      { name: 'library', query: { from: '/settings' }, fullPath: '/library?q=x' },
      '/library?q=x',
    ],
    ['no usable path', { name: 'photo', query: {}, fullPath: '//x' }, '/library'],
  ])('%s', (_name, route, expected) => {
    expect(returnPath(route)).toBe(expected)
  })
})
