import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../../model/types'
import { gridLayout, visibleRange } from './gridLayout'
import { selectionBlockReason, usePhotoSelection, VIDEO_NOT_SELECTABLE } from './usePhotoSelection'
import { partial } from '../../backend/testing/records'

const photo = (id: string, extra: Partial<PhotoRecord> = {}): PhotoRecord =>
  partial<PhotoRecord>({
    id,
    rootId: 'r',
    fileName: `${id}.jpg`,
    kind: 'sphere360',
    isAvailable: true,
    ...extra,
  })

describe('photo grid layout', () => {
  it.each([
    [470, 2, 226],
    [235, 1, 235],
    [1200, 5, 225],
    [0, 1, 1],
  ])('a %s px viewport has %s columns of %s px', (width, columns, cardWidth) => {
    const layout = gridLayout(width, 600, 0, 100)
    expect([layout.columns, layout.cardWidth]).toEqual([columns, cardWidth])
    expect(layout.rowHeight).toBeCloseTo(cardWidth * 0.75 + 52 + 18)
  })

  it('renders only the visible rows and two more on each side', () => {
    const count = 50_000
    const layout = gridLayout(470, 700, 100_000, count)
    const rowHeight = 226 * 0.75 + 70
    expect(layout.firstRow).toBe(Math.floor(100_000 / rowHeight) - 2)
    expect(layout.endRow).toBe(Math.ceil(100_700 / rowHeight) + 2)
    const [start, end] = visibleRange(layout, count)
    expect(end - start).toBeLessThanOrEqual(2 * (Math.ceil(700 / rowHeight) + 5))
    expect(layout.contentHeight).toBeCloseTo(25_000 * rowHeight - 18)
    const last = gridLayout(470, 700, layout.contentHeight, 3)
    expect(visibleRange(last, 3)).toEqual([0, 3])
  })
})

describe('library selection', () => {
  it('keeps a photo selected, in picking order, when a filter hides it', () => {
    const selection = usePhotoSelection()
    const a = photo('a')
    const b = photo('b')
    expect(selection.toggle(b, 'b')).toBe('b.jpg selected. 1 photo selected.')
    expect(selection.toggle(a, 'a')).toBe('a.jpg selected. 2 photos selected.')
    // The filtered list no longer holds b; the selection still does.
    selection.refresh([{ ...a, fileName: 'renamed.jpg' }])
    expect(selection.photos.value.map((p) => p.fileName)).toEqual(['b.jpg', 'renamed.jpg'])
    expect(selection.toggle(undefined, 'b')).toBe('Photo deselected. 1 photo selected.')
    selection.clear()
    expect(selection.photos.value).toEqual([])
  })

  it('refuses videos and unavailable photos with their reasons', () => {
    expect(selectionBlockReason(photo('v', { mediaKind: 'video' }))).toBe(VIDEO_NOT_SELECTABLE)
    expect(selectionBlockReason(photo('u', { isAvailable: false }))).toMatch(/unavailable/)
    expect(selectionBlockReason(photo('p'))).toBeNull()
  })
})
