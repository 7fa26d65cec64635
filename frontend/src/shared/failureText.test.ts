import { describe, expect, it } from 'vitest'
import { failureText } from './failureText'

describe('failureText', () => {
  it.each([
    ['an Error keeps its message', new Error('Disk full'), 'Disk full'],
    ['an Error without a message gives the fallback', new Error(''), 'Could not save.'],
    ['a rejection with text keeps the text', 'The video export has expired', 'The video export has expired'],
    ['an empty rejection gives the fallback', '', 'Could not save.'],
    ['anything else gives the fallback', { message: 'not an Error' }, 'Could not save.'],
  ])('%s', (_case, error, expected) => {
    expect(failureText(error, 'Could not save.')).toBe(expected)
  })

  it('falls back to empty text when the caller gives no sentence', () => {
    expect(failureText(undefined)).toBe('')
  })
})
