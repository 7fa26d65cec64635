import { describe, expect, it } from 'vitest'
import { colorParts, colorText, markupColor, sanitizeMarkupText, textLayout, wrapText } from './markupRaster'

// Ten pixels a code point: easy widths to reason about.
const measure = (s: string) => [...s].length * 10

describe('markup text', () => {
  it('sanitises line ends and control characters and keeps at most 4096 grapheme clusters', () => {
    expect(sanitizeMarkupText('a\r\nb\rc\u0000\u0007\u001f\u007fd\te')).toBe('a\nb\ncd\te')
    expect(sanitizeMarkupText('x'.repeat(5000))).toHaveLength(4096)
    // A flag is one cluster of two code points.
    expect(sanitizeMarkupText('🇩🇪'.repeat(4100))).toBe('🇩🇪'.repeat(4096))
  })

  it.each([
    ['greedy words', 'one two three four', 100, 16, ['one two', 'three four']],
    ['a word wider than the line is cut', 'x'.repeat(25), 100, 16, ['x'.repeat(10), 'x'.repeat(10), 'x'.repeat(5)]],
    ['empty paragraphs are empty lines', 'a\n\nb', 100, 16, ['a', '', 'b']],
    ['leftover text ends the last line in an ellipsis', 'aaaa bbbb cccc', 40, 2, ['aaaa', 'bbb…']],
    ['trailing spaces are trimmed', 'ab    ', 100, 16, ['ab']],
  ])('%s', (_name, text, width, lines, expected) => {
    expect(wrapText(text, measure, width, lines)).toEqual(expected)
  })

  it('shows 16 of 30 lines, the last ending in an ellipsis', () => {
    const lines = wrapText(Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n'), measure, 1024, 16)
    expect(lines).toHaveLength(16)
    expect(lines[15]).toBe('line 15…')
  })

  it('bounds the line count by what fits in 2048 pixels', () => {
    expect(textLayout({ text: '', fontSize: 128, padding: 40 })).toMatchObject({
      lineHeight: 164,
      maxLines: 12,
      lineWidth: 1024,
    })
    expect(textLayout({ text: '', fontSize: 10, padding: 500, maxLineWidth: 5000, maxLines: 40 })).toMatchObject({
      lineHeight: 31,
      padding: 128,
      lineWidth: 1792,
      maxLines: 24,
    })
    expect(textLayout({ text: '', style: { fontWeight: 700 } }).font).toMatch(/^600 64px "IBM Plex Sans"/)
  })
})

describe('markup colours', () => {
  it.each([
    ['#ABC', '#ABC'],
    ['#abcd', '#abcd'],
    ['#a1b2c3', '#a1b2c3'],
    ['#a1b2c3d4', '#a1b2c3d4'],
    ['transparent', 'transparent'],
    ['#abcde', 'fallback'],
    ['red', 'fallback'],
    [12, 'fallback'],
  ])('%s', (value, expected) => expect(markupColor(value, 'fallback')).toBe(expected))

  it('splits a colour into RGB and opacity and writes it back', () => {
    expect(colorParts('#abc')).toEqual({ rgb: '#aabbcc', opacity: 1 })
    expect(colorParts('#0008')).toEqual({ rgb: '#000000', opacity: 0x88 / 255 })
    expect(colorParts('#10221dcc')).toEqual({ rgb: '#10221d', opacity: 0xcc / 255 })
    expect(colorParts('transparent', '#10221d')).toEqual({ rgb: '#10221d', opacity: 0 })
    expect(colorParts('nonsense', '#ffffff')).toEqual({ rgb: '#ffffff', opacity: 1 })
    expect(colorText('#ffffff', 0.5)).toBe('#ffffff80')
    expect(colorText('#FFFFFF', 1)).toBe('#ffffff')
    expect(colorText('#102030', 0)).toBe('#10203000')
    expect(colorText('#102030', Number.NaN)).toBe('#102030')
  })
})
