import { describe, expect, it } from 'vitest'
import { shapeFaults } from './shapes'

const root = {
  id: 'others',
  name: 'Others',
  path: '',
  isVirtual: true,
  availability: 'available',
  photoCount: 0,
  lastScannedAt: null,
  errorMessage: null,
}
const placement = {
  ath: 0,
  atv: 0,
  angularWidthDegrees: 10,
  aspectRatio: 1,
  rotationXDegrees: 0,
  rotationYDegrees: 0,
  rollDegrees: 0,
}
const base = { id: 'm', assetId: '', placement, opacity: 1, zIndex: 0, hidden: false, locked: false, label: '' }
const style = { color: '#fff', backgroundColor: '#000', fontWeight: 400, alignment: 'center' }
const without = (record: object, key: string) => Object.fromEntries(Object.entries(record).filter(([k]) => k !== key))
const roots = { list: { record: 'LibraryRoot' } } as const
const markup = { record: 'PhotoMarkupItem' } as const

describe('checking an answer against its generated type', () => {
  it.each([
    ['a fitting list', [root], roots, []],
    ['a member left out', [without(root, 'photoCount')], roots, ['answer[0].photoCount: missing']],
    ['a member of another kind', [{ ...root, photoCount: '0' }], roots, ['answer[0].photoCount: "0" is not a number']],
    [
      'a member the record does not declare',
      [{ ...root, extra: 1 }],
      roots,
      ['answer[0].extra: not declared by LibraryRoot'],
    ],
    ['a text item', { ...base, kind: 'text', text: 'Hi', style }, markup, []],
    ['an unknown kind', { ...base, kind: 'sound' }, markup, ['answer.kind: "sound" names no alternative']],
    ['a text item without its text', { ...base, kind: 'text', style }, markup, ['answer.text: missing']],
  ] as const)('%s', (_case, value, type, faults) => {
    expect(shapeFaults(value, type)).toEqual(faults)
  })
})
