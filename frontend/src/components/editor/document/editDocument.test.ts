import { describe, expect, it } from 'vitest'
import {
  ADJUSTMENT_KEYS,
  applySectionIntensity,
  clampAdjustment,
  EDIT_SECTIONS,
  documentsEqual,
  engineDelta,
  keptMarkupItem,
  estimateSectionIntensities,
  newDraft,
  newEditDocument,
  normalizeEditDocument,
  patchMarkupItem,
  sectionValues,
  type PhotoEditDocument,
  type PhotoMarkupItem,
} from './editDocument'
import { EditDocumentHistory, ToneHistory } from './editHistory'

const textItem = (id: string, extra: Record<string, unknown> = {}) => ({
  kind: 'text',
  id,
  assetId: `asset-${id}`,
  text: 'Hello',
  style: { color: '#ffffff', backgroundColor: '#10221d', fontWeight: 600, alignment: 'center' },
  placement: { ath: 0, atv: 0, angularWidthDegrees: 18, aspectRatio: 2, rollDegrees: 0 },
  opacity: 1,
  zIndex: 0,
  hidden: false,
  locked: false,
  label: 'Text markup',
  ...extra,
})

describe('the sliders', () => {
  it('show every tone value of the engine once, in its order, in the sections of the panel', () => {
    const shown = EDIT_SECTIONS.flatMap((section) => section.controls.map((c) => c.key))
    expect(shown).toEqual([...ADJUSTMENT_KEYS])
  })
})

const withExposure = (exposure: number): PhotoEditDocument => newEditDocument(newDraft({ exposure }))

describe('clampAdjustment', () => {
  it.each([
    ['exposure', 0.123, 0.12],
    ['exposure', 7, 2],
    ['exposure', -0.004, 0],
    ['blackPoint', -5, 0],
    ['contrast', Number.NaN, 0],
    ['contrast', '12' as unknown as number, 0],
    ['contrast', 33.6, 34],
    ['definition', 250, 100],
    ['sharpness', 40, 0],
  ])('%s %s → %s', (key, value, expected) => {
    expect(Object.is(clampAdjustment(key, value), expected)).toBe(true)
  })
})

describe('section masters', () => {
  it('interpolates between anchors and snaps to the steps', () => {
    expect(sectionValues('light', 25)).toEqual({
      brilliance: 14,
      exposure: 0.09,
      highlights: -10,
      shadows: 12,
      brightness: 5,
      contrast: 4,
      blackPoint: 2,
    })
    expect(sectionValues('light', 50)).toEqual({
      brilliance: 28,
      exposure: 0.18,
      highlights: -20,
      shadows: 24,
      brightness: 10,
      contrast: 8,
      blackPoint: 4,
    })
    expect(sectionValues('color', -75)).toEqual({ saturation: -48, vibrance: -33 })
    expect(sectionValues('color', 400)).toEqual({ saturation: 38, vibrance: 58 })
  })

  it('keeps each key’s offset from the curve, clamps, and restores within one gesture', () => {
    const start = newDraft({ brilliance: 80, warmth: 30 })
    const up = applySectionIntensity(start, 'light', 100, start)
    expect(up.adjustments.brilliance).toBe(100)
    expect(up.adjustments.exposure).toBe(0.38)
    expect(up.adjustments.warmth).toBe(30)
    expect(up.sectionIntensities).toEqual({ light: 100, color: 0 })
    const back = applySectionIntensity(up, 'light', 0, start)
    expect(back).toEqual(start)
  })

  it('estimates the intensities that produced adjustments', () => {
    const light = applySectionIntensity(newDraft(), 'light', 70)
    const both = applySectionIntensity(light, 'color', -25)
    expect(estimateSectionIntensities(both.adjustments)).toEqual({ light: 70, color: -25 })
    expect(estimateSectionIntensities({})).toEqual({ light: 0, color: 0 })
  })
})

describe('engineDelta', () => {
  it('subtracts the baked tone within the engine domain', () => {
    const current = { ...newDraft().adjustments, exposure: 2, contrast: 100, definition: 100 }
    const baked = { ...newDraft().adjustments, exposure: -2, contrast: -100, definition: -50, warmth: 12.4 }
    expect(engineDelta(current, baked)).toMatchObject({
      exposure: 4,
      contrast: 200,
      definition: 100,
      warmth: -12,
      shadows: 0,
    })
  })
})

describe('normalizeEditDocument', () => {
  it.each([
    ['ath 190', { placement: { ath: 190 } }, (i: PhotoMarkupItem) => i.placement.ath, -170],
    ['ath 180', { placement: { ath: 180 } }, (i: PhotoMarkupItem) => i.placement.ath, -180],
    ['ath -0', { placement: { ath: -0 } }, (i: PhotoMarkupItem) => Object.is(i.placement.ath, 0), true],
    ['roll -181', { placement: { rollDegrees: -181 } }, (i: PhotoMarkupItem) => i.placement.rollDegrees, 179],
    ['atv 120', { placement: { atv: 120 } }, (i: PhotoMarkupItem) => i.placement.atv, 85],
    ['width absent', { placement: {} }, (i: PhotoMarkupItem) => i.placement.angularWidthDegrees, 12],
    ['rotations absent', { placement: {} }, (i: PhotoMarkupItem) => i.placement.rotationYDegrees, 0],
    [
      'alignment justify',
      { style: { alignment: 'justify' } },
      (i: PhotoMarkupItem) => i.kind === 'text' && i.style.alignment,
      'center',
    ],
    [
      'weight 700',
      { style: { fontWeight: 700 } },
      (i: PhotoMarkupItem) => i.kind === 'text' && i.style.fontWeight,
      400,
    ],
    [
      'no colours',
      { style: {} },
      (i: PhotoMarkupItem) => i.kind === 'text' && `${i.style.color} ${i.style.backgroundColor}`,
      '#ffffff transparent',
    ],
    ['opacity NaN', { opacity: Number.NaN }, (i: PhotoMarkupItem) => i.opacity, 1],
    ['zIndex 40000.4', { zIndex: 40000.4 }, (i: PhotoMarkupItem) => i.zIndex, 32767],
    ['hidden "yes"', { hidden: 'yes' }, (i: PhotoMarkupItem) => i.hidden, false],
    ['no label', { label: 7 }, (i: PhotoMarkupItem) => i.label, 'text markup'],
    // What is being typed keeps its spaces; it is trimmed when kept (keptMarkupItem).
    ['label being typed', { label: '' }, (i: PhotoMarkupItem) => i.label, ''],
    ['text being typed', { text: 'Ice lagoon ' }, (i: PhotoMarkupItem) => i.kind === 'text' && i.text, 'Ice lagoon '],
  ])('text item: %s', (_name, extra, read, expected) => {
    const item = textItem('a', extra) as Record<string, unknown>
    const doc = normalizeEditDocument({ tone: newDraft(), markups: { items: [item] } })
    expect(read(doc.markups.items[0])).toBe(expected)
  })

  it('fills absent lists, clamps images and removal operations, and names by kind', () => {
    const doc = normalizeEditDocument({
      tone: { adjustments: { exposure: 9 }, sectionIntensities: { light: 33.6 }, autoApplied: 1 },
      markups: {
        items: [
          { kind: 'image', id: ' i ', intrinsicWidth: 0, intrinsicHeight: 1e6, placement: {} },
          { kind: 'icon', iconId: 'star', placement: {} },
        ],
      },
    })
    expect(doc.tone).toEqual({ ...newDraft({ exposure: 2 }), sectionIntensities: { light: 34, color: 0 } })
    expect(doc.spatialOperations).toEqual([])
    expect(doc.markups.items.map((i) => [i.id, i.label])).toEqual([
      ['i', 'Image markup'],
      ['', 'icon markup'],
    ])
    expect(doc.markups.items[0]).toMatchObject({ intrinsicWidth: 1, intrinsicHeight: 65535 })

    const ops = normalizeEditDocument({
      spatialOperations: [
        {
          id: ' r ',
          kind: 'quick-remove',
          placement: {
            centerAth: 270,
            centerAtv: -95,
            horizontalFov: 'x',
            roll: 180,
            outputSize: { width: 0, height: 1e5 },
          },
        },
      ],
    }).spatialOperations
    expect(ops[0]).toMatchObject({
      id: 'r',
      assetId: '',
      placement: {
        centerAth: -90,
        centerAtv: -90,
        horizontalFov: 90,
        roll: -180,
        outputSize: { width: 1, height: 16384 },
      },
    })
    expect(normalizeEditDocument(undefined)).toEqual(newEditDocument())
  })
})

describe('documentsEqual and patchMarkupItem', () => {
  it('compares items in order, with absent rotations as zero', () => {
    const a = normalizeEditDocument({ markups: { items: [textItem('a'), textItem('b')] } })
    const b = normalizeEditDocument({ markups: { items: [textItem('b'), textItem('a')] } })
    expect(documentsEqual(a, b)).toBe(false)
    const c = normalizeEditDocument({ markups: { items: [textItem('a'), textItem('b')] } })
    delete c.markups.items[0].placement.rotationXDegrees
    expect(documentsEqual(a, c)).toBe(true)
    c.markups.items[1] = patchMarkupItem(c.markups.items[1], { style: { color: '#ff0000' } })
    expect(documentsEqual(a, c)).toBe(false)
  })

  it('patches placement and style field by field and normalises the result', () => {
    const [item] = normalizeEditDocument({
      markups: {
        items: [
          textItem('a', {
            placement: {
              ath: 10,
              atv: 5,
              angularWidthDegrees: 18,
              aspectRatio: 2,
              rollDegrees: 0,
              rotationXDegrees: 30,
            },
          }),
        ],
      },
    }).markups.items
    const patched = patchMarkupItem(item, { placement: { ath: 200 }, style: { alignment: 'left' }, opacity: 3 })
    expect(patched.placement).toMatchObject({
      ath: -160,
      atv: 5,
      rotationXDegrees: 30,
      rotationYDegrees: 0,
      aspectRatio: 2,
    })
    expect(patched).toMatchObject({ opacity: 1, style: { alignment: 'left', color: '#ffffff', fontWeight: 600 } })
    expect(item.placement.ath).toBe(10)
  })

  it('keeps typed texts as typed, and trims them (an empty name back to its default) once kept', () => {
    let item = normalizeEditDocument({ markups: { items: [textItem('a')] } }).markups.items[0]
    for (const typed of ['I', 'Ic', 'Ice', 'Ice ', 'Ice l', ' Ice lagoon  '])
      item = patchMarkupItem(item, { text: typed, label: typed === 'I' ? '' : typed })
    expect(item).toMatchObject({ text: ' Ice lagoon  ', label: ' Ice lagoon  ' })
    expect(keptMarkupItem(item)).toMatchObject({ text: 'Ice lagoon', label: 'Ice lagoon' })
    expect(keptMarkupItem(patchMarkupItem(item, { label: '   ' })).label).toBe('text markup')
  })
})

describe('EditDocumentHistory', () => {
  it('keeps the newest 100 steps', () => {
    const history = new EditDocumentHistory(newEditDocument())
    for (let i = 1; i <= 101; i += 1) history.update(withExposure(i / 100))
    let undone = 0
    while (history.undo()) undone += 1
    expect(undone).toBe(100)
    expect(history.state().tone.adjustments.exposure).toBe(0.01)
    expect(history.isDirty()).toBe(true)
  })

  it('makes one step of a gesture and none of a gesture that returns to its start', () => {
    const history = new EditDocumentHistory(newEditDocument())
    history.beginGesture()
    history.update(withExposure(0.5))
    expect(history.canUndo()).toBe(true)
    history.update(withExposure(0))
    expect(history.commitGesture()).toBe(false)
    expect(history.canUndo()).toBe(false)

    history.beginGesture()
    for (const e of [0.2, 0.4, 0.6]) history.update(withExposure(e))
    expect(history.commitGesture()).toBe(true)
    expect(history.past).toHaveLength(1)
    expect(history.undo()?.tone.adjustments.exposure).toBe(0)
    expect(history.redo()?.tone.adjustments.exposure).toBe(0.6)
    expect(history.redo()).toBeNull()
  })

  it('undoes across markups and removals, and a new change clears redo', () => {
    const history = new EditDocumentHistory(newEditDocument())
    const withItem = normalizeEditDocument({ markups: { items: [textItem('a')] } })
    history.update(withItem)
    const withRemoval = {
      ...history.state(),
      spatialOperations: normalizeEditDocument({ spatialOperations: [{ id: 'r1', kind: 'quick-remove' }] })
        .spatialOperations,
    }
    history.update(withRemoval)
    history.update(withRemoval)
    expect(history.past).toHaveLength(2)
    expect(history.undo()?.spatialOperations).toEqual([])
    expect(history.undo()?.markups.items).toEqual([])
    expect(history.isDirty()).toBe(false)
    history.redo()
    history.update(withExposure(1))
    expect(history.canRedo()).toBe(false)
  })

  it('commits an open gesture before undoing it', () => {
    const history = new EditDocumentHistory(withExposure(0.3))
    history.beginGesture()
    history.update(withExposure(0.9))
    expect(history.undo()?.tone.adjustments.exposure).toBe(0.3)
    expect(history.redo()?.tone.adjustments.exposure).toBe(0.9)
  })
})

describe('ToneHistory', () => {
  it('drives a master from the gesture’s start and tells whether the gesture changed anything', () => {
    const tone = new ToneHistory({ brilliance: 80 })
    tone.beginGesture()
    tone.updateSectionIntensity('light', 50)
    tone.updateSectionIntensity('light', 100)
    expect(tone.state().adjustments.brilliance).toBe(100)
    tone.updateSectionIntensity('light', 0)
    expect(tone.commitGesture()).toBe(false)
    expect(tone.state()).toEqual(tone.baseline)

    tone.beginGesture()
    tone.updateDraft(newDraft({ brilliance: 80, exposure: 7 }))
    expect(tone.state().adjustments.exposure).toBe(2)
    expect(tone.commitGesture()).toBe(true)
    expect(tone.commitGesture()).toBe(false)
  })

  it('replaceDraft closes an open gesture', () => {
    const tone = new ToneHistory(newDraft({}, true))
    expect(tone.baseline.autoApplied).toBe(true)
    tone.beginGesture()
    tone.replaceDraft(newDraft({ tint: 4 }))
    expect(tone.gestureStart).toBeNull()
    expect(tone.state().adjustments.tint).toBe(4)
  })
})
