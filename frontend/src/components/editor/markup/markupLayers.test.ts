import { describe, expect, it } from 'vitest'
import { normalizeMarkupItem, type PhotoMarkupItem } from '../document/editDocument'
import {
  duplicateMarkupItem,
  imageLabel,
  markupDisplayName,
  newMarkupItem,
  NEW_TEXT,
  NEW_TEXT_STYLE,
  patchNeedsRaster,
  reorderedItems,
} from './markupLayers'

const layer = (id: string, zIndex: number, extra: Record<string, unknown> = {}): PhotoMarkupItem =>
  normalizeMarkupItem({
    kind: 'image',
    id,
    assetId: `asset-${id}`,
    zIndex,
    label: id,
    placement: { ath: 0, atv: 0 },
    ...extra,
  })

describe('new and duplicated layers', () => {
  it('places a new layer on top at the view centre with the picture’s aspect', () => {
    const items = [layer('a', 3), layer('b', -2)]
    const item = newMarkupItem(
      { kind: 'text', label: 'Text markup', text: NEW_TEXT, style: NEW_TEXT_STYLE },
      { id: 'pic', width: 300, height: 100 },
      items,
      { ath: 190, atv: 89 },
    )
    expect(item).toMatchObject({
      kind: 'text',
      assetId: 'pic',
      zIndex: 4,
      opacity: 1,
      hidden: false,
      locked: false,
      text: NEW_TEXT,
    })
    expect(item.placement).toEqual({
      ath: -170,
      atv: 85,
      angularWidthDegrees: 18,
      aspectRatio: 3,
      rotationXDegrees: 0,
      rotationYDegrees: 0,
      rollDegrees: 0,
    })
    expect(item.id).toMatch(/^[0-9a-f-]{36}$/)
    const first = newMarkupItem(
      { kind: 'image', label: 'x', intrinsicWidth: 1, intrinsicHeight: 1 },
      { id: 'p', width: 1, height: 1000 },
      [],
      null,
    )
    expect(first).toMatchObject({ zIndex: 0, placement: { ath: 0, atv: 0, aspectRatio: 0.01 } })
  })

  it('duplicates beside the original, on top and unlocked', () => {
    const original = layer('a', 1, { locked: true, placement: { ath: 179, atv: 84.5, angularWidthDegrees: 30 } })
    const copy = duplicateMarkupItem(original, [original, layer('b', 5)])
    expect(copy).toMatchObject({ label: 'a copy', zIndex: 6, locked: false, assetId: 'asset-a' })
    expect(copy.placement).toMatchObject({ ath: -179, atv: 85, angularWidthDegrees: 30 })
    expect(copy.id).not.toBe(original.id)
  })
})

describe('stacking order', () => {
  const items = [layer('top', 9), layer('bottom', -4), layer('middle', 2)]
  const order = (list: PhotoMarkupItem[] | null) => list?.map((item) => `${item.id}:${item.zIndex}`)

  it.each([
    ['middle forward', 'middle', 'forward', ['bottom:0', 'top:1', 'middle:2']],
    ['middle backward', 'middle', 'backward', ['middle:0', 'bottom:1', 'top:2']],
    ['top forward is no change', 'top', 'forward', undefined],
    ['bottom backward is no change', 'bottom', 'backward', undefined],
    ['an unknown layer', 'gone', 'forward', undefined],
  ] as const)('%s', (_name, id, direction, expected) => {
    expect(order(reorderedItems(items, id, direction))).toEqual(expected)
  })
})

describe('layer names', () => {
  it.each([
    [{ kind: 'text', label: '  Rooftop ', text: 'x' }, 'Rooftop'],
    // A name being typed that is blank so far: the layer goes by its text.
    [{ kind: 'text', label: ' ', text: ' Hello ' }, 'Hello'],
    [{ kind: 'icon', iconId: 'arrow-left' }, 'icon markup'],
  ])('%j is called %s', (fields, expected) => {
    expect(markupDisplayName(normalizeMarkupItem({ id: 'i', assetId: 'a', ...fields }))).toBe(expected)
  })

  it('falls back by kind for a layer without a label', () => {
    const unlabelled = (fields: Record<string, unknown>) =>
      ({ ...normalizeMarkupItem({ id: 'i', assetId: 'a', ...fields }), label: '' }) as PhotoMarkupItem
    expect(markupDisplayName(unlabelled({ kind: 'text', text: ' Hello ' }))).toBe('Hello')
    expect(markupDisplayName(unlabelled({ kind: 'text', text: '' }))).toBe('Untitled text')
    expect(markupDisplayName(unlabelled({ kind: 'icon', iconId: 'arrow-left' }))).toBe('Arrow left icon')
    expect(markupDisplayName(unlabelled({ kind: 'image' }))).toBe('Image markup')
  })

  it('labels an imported picture by its file name', () => {
    expect(imageLabel('Logo.PNG')).toBe('Logo')
    expect(imageLabel('photo.png.jpg')).toBe('photo.png.jpg')
    expect(imageLabel('.png')).toBe('Image markup')
    expect(imageLabel(undefined)).toBe('Image markup')
  })

  it('marks a layer for a new picture only when its look changes', () => {
    expect(patchNeedsRaster({ text: 'x' })).toBe(true)
    expect(patchNeedsRaster({ style: { alignment: 'left' } })).toBe(true)
    expect(patchNeedsRaster({ iconId: 'star' })).toBe(true)
    expect(patchNeedsRaster({ placement: { ath: 3 }, label: 'x', opacity: 0.5 })).toBe(false)
  })
})
