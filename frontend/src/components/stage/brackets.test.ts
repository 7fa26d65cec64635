import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../../model/types'
import { bracketSlots, evLabel, groupBrackets, mediaCountLabel } from './brackets'
import { partial } from '../../backend/testing/records'

const shot = (id: string, folder: string, group: string | null, bracketShot?: number): PhotoRecord =>
  partial<PhotoRecord>({
    id,
    rootId: 'root',
    fileName: `${id}.jpg`,
    relativePath: `${folder}/${id}.jpg`,
    kind: 'sphere360',
    metadata: group ? { hdr: 'bracket', bracketGroup: group, bracketShot } : {},
  })

describe('HDR brackets', () => {
  it('groups shots of one folder and keeps the list order around them', () => {
    const list = [
      shot('plain', 'a', null),
      shot('a2', 'a', 'g', 2),
      shot('b1', 'b', 'g', 1),
      shot('a1', 'a', 'g', 1),
      shot('lone', 'c', 'h', 1),
      shot('anone', 'a', 'g'),
    ]
    const { photos, groups } = groupBrackets(list)
    expect(photos.map((p) => p.id)).toEqual(['plain', 'a1', 'b1', 'lone'])
    expect(groups.get('a2')?.members.map((p) => p.id)).toEqual(['a1', 'a2', 'anone'])
    expect(groups.has('b1')).toBe(false)
  })

  it.each([
    [
      [1, 2, 5],
      [
        [1, true],
        [2, true],
        [3, false],
        [4, false],
        [5, true],
      ],
    ],
    [
      [1, 12],
      [
        [1, true],
        [12, true],
      ],
    ],
    [
      [undefined, undefined],
      [
        [1, true],
        [2, true],
      ],
    ],
  ])('lays out shots %j as slots', (shots, expected) => {
    const members = shots.map((n, i) => shot(`s${i}`, 'a', 'g', n))
    const slots = bracketSlots({ key: 'k', members })
    expect(slots.map((slot) => [slot.shot, slot.photo !== null])).toEqual(expected)
  })

  it.each([
    [0.33, '+0.3 EV'],
    [-1, '−1 EV'],
    [-0.04, '0 EV'],
    [1.25, '+1.3 EV'],
    ['1', null],
  ])('labels exposure %s', (value, expected) => {
    expect(evLabel(value)).toBe(expected)
  })

  it('counts photos and videos', () => {
    const video = { ...shot('v', 'a', null), mediaKind: 'video' as const }
    expect(mediaCountLabel([shot('p', 'a', null), video])).toBe('1 photo · 1 video')
    expect(mediaCountLabel([video, video])).toBe('2 videos')
    expect(mediaCountLabel([])).toBe('0 photos')
  })
})
