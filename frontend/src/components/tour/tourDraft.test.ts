import { describe, expect, it } from 'vitest'
import {
  assignFloors,
  buildStreetView,
  buildTourDraft,
  buildTourPublishRequest,
  crossesFloors,
  droppedEdits,
  insertTourScene,
  normalizeYaw,
  openingYaw,
  poseAtTime,
  removeTourScene,
  sceneHotspots,
  walkMapGeometry,
  type TourDraft,
  type TourDraftScene,
  type TourPick,
  type TourStop,
} from './tourDraft'
import { tourImage, tourStop } from './tourTestData'

const stop = (index: number, row: number, time: number, extra: Partial<TourStop> = {}) =>
  tourStop(index, row, time, extra)
const image = tourImage
const scene = (id: string, time: number, extra: Partial<TourDraftScene> = {}): TourDraftScene => ({
  id,
  row: Math.round(time * 30),
  time,
  name: '',
  x: 0,
  y: 0,
  height: 0,
  forwardYaw: 0,
  image: null,
  ...extra,
})
const chain = (...ids: string[]): TourDraft => ({
  scenes: ids.map((id, i) => scene(id, i * 10, { y: i * 5 })),
  links: ids.slice(1).map((id, i) => ({ from: ids[i], to: id, kind: 'walk' as const })),
})
const linkPairs = (draft: TourDraft) => draft.links.map((l) => `${l.from}>${l.to}`)

describe('building a draft from a pick', () => {
  const pick: TourPick = {
    density: 3,
    stops: [stop(0, 0, 0), stop(1, 120, 4, { forwardYaw: 270 }), stop(2, 120, 8), stop(3, 300, 10)],
    links: [
      { from: 0, to: 1, kind: 'walk' },
      { from: 1, to: 2, kind: 'walk' },
      { from: 2, to: 3, kind: 'walk' },
      { from: 3, to: 0, kind: 'return' },
      { from: 0, to: 3, kind: 'walk' },
      { from: 2, to: 2, kind: 'walk' },
    ],
  }

  it('names scenes by row, joins each pair once and takes the rendered pictures', () => {
    const draft = buildTourDraft(pick, [image(120)])
    expect(draft.scenes.map((s) => s.id)).toEqual(['scene-0', 'scene-120', 'scene-120-2', 'scene-300'])
    expect(draft.scenes[1].forwardYaw).toBe(-90)
    expect(draft.scenes.map((s) => s.image?.row ?? null)).toEqual([null, 120, 120, null])
    expect(linkPairs(draft)).toEqual([
      'scene-0>scene-120',
      'scene-120>scene-120-2',
      'scene-120-2>scene-300',
      'scene-300>scene-0',
    ])
    expect(draft.links[3].kind).toBe('return')
  })

  it('keeps the name, id, row and picture of a scene whose stop moved by less than a second', () => {
    const previous: TourDraft = {
      scenes: [
        scene('scene-0', 0, { name: 'Hall', image: image(0) }),
        scene('mine', 4.8, { row: 144, name: 'Kitchen', image: image(144) }),
      ],
      links: [],
    }
    const again = buildTourDraft(
      { density: 2, stops: [stop(0, 0, 0.1), stop(1, 150, 5), stop(2, 200, 6.2)], links: [] },
      [],
      previous,
    )
    expect(again.scenes.map((s) => [s.id, s.name, s.row, s.time, s.image?.row ?? null])).toEqual([
      ['scene-0', 'Hall', 0, 0, 0],
      ['mine', 'Kitchen', 144, 4.8, 144],
      ['scene-200', '', 200, 6.2, null],
    ])
  })

  it('pairs nearest first: a stop between two scenes does not take the one the next stop keeps', () => {
    const previous: TourDraft = {
      scenes: [scene('a', 0), scene('hall', 4, { name: 'Hall', stopTime: 4 }), scene('x', 5.1, { stopTime: 5.1 })],
      links: [],
    }
    const again = buildTourDraft(
      { density: 4, stops: [stop(0, 0, 0), stop(1, 96, 3.2), stop(2, 135, 4.5)], links: [] },
      [],
      previous,
    )
    expect(again.scenes.map((s) => [s.id, s.name])).toEqual([
      ['a', ''],
      ['scene-96', ''],
      ['hall', 'Hall'],
    ])
    expect(droppedEdits(previous, again)).toEqual([])
  })

  it('a scene moved to another frame is matched by the stop it was picked for, and stays moved', () => {
    const moved = scene('m', 5.5, { row: 165, stopTime: 4, moved: true, image: image(165) })
    const again = buildTourDraft({ density: 2, stops: [stop(0, 0, 0), stop(1, 123, 4.1)], links: [] }, [], {
      scenes: [scene('a', 0, { stopTime: 0 }), moved],
      links: [],
    })
    expect(again.scenes[1]).toMatchObject({ id: 'm', row: 165, time: 5.5, stopTime: 4.1, moved: true })
    expect(again.scenes[1].image?.row).toBe(165)
  })

  it('names, moved frames and added scenes that a re-pick leaves out are reported as dropped edits', () => {
    const before: TourDraft = {
      scenes: [
        scene('a', 0, { stopTime: 0 }),
        scene('named', 3, { stopTime: 3, name: 'Stairs' }),
        scene('moved', 6, { stopTime: 5, moved: true }),
        scene('added', 8),
        scene('plain', 9, { stopTime: 9 }),
      ],
      links: [],
    }
    const after = buildTourDraft({ density: 1, stops: [stop(0, 0, 0)], links: [] }, [], before)
    expect(droppedEdits(before, after).map((s) => s.id)).toEqual(['named', 'moved', 'added'])
  })
})

describe('editing a draft', () => {
  it('removing the middle of a chain links its ends with one walk', () => {
    const after = removeTourScene(chain('a', 'b', 'c'), 'b')
    expect(after.scenes.map((s) => s.id)).toEqual(['a', 'c'])
    expect(after.links).toEqual([{ from: 'a', to: 'c', kind: 'walk' }])
  })

  it('a scene left without links after a removal is walked to from the scene before it', () => {
    const draft: TourDraft = {
      scenes: [scene('a', 0), scene('b', 5), scene('c', 9)],
      links: [
        { from: 'a', to: 'b', kind: 'walk' },
        { from: 'c', to: 'b', kind: 'return' },
      ],
    }
    expect(linkPairs(removeTourScene(draft, 'b'))).toEqual(['a>c'])
  })

  it.each([
    ['between two scenes', 15, ['a', 'b', 'new', 'c'], ['a>b', 'b>new', 'new>c']],
    ['before the first, which stays first', -3, ['a', 'new', 'b', 'c'], ['a>b', 'b>c', 'new>a']],
    ['after the last', 40, ['a', 'b', 'c', 'new'], ['a>b', 'b>c', 'c>new']],
  ])('inserting %s', (_, time, order, links) => {
    const { draft, id } = insertTourScene(chain('a', 'b', 'c'), { ...scene('', time), row: 7 })
    expect(id).toBe('scene-7')
    expect(draft.scenes.map((s) => (s.id === id ? 'new' : s.id))).toEqual(order)
    expect(
      linkPairs(draft)
        .map((p) => p.replace(id, 'new'))
        .sort(),
    ).toEqual([...links].sort())
  })
})

describe('geometry', () => {
  it.each([
    [190, -170],
    [-180, -180],
    [180, -180],
    [540, -180],
    [-190, 170],
    [0, 0],
  ])('normalizeYaw(%d) is %d', (yaw, expected) => expect(normalizeYaw(yaw)).toBe(expected))

  it('poses between path points and heads along the nearest window with movement', () => {
    const path = [0, 1, 2, 3].map((t) => ({ t, x: t, y: 0, height: t * 0.5 }))
    expect(poseAtTime(path, 1.5)).toEqual({ x: 1.5, y: 0, height: 0.75, forwardYaw: 90 })
    const still = Array.from({ length: 31 }, (_, t) => ({ t, x: 2, y: 3, height: 0 }))
    expect(poseAtTime(still, 15).forwardYaw).toBe(0)
    expect(poseAtTime([], 3)).toEqual({ x: 0, y: 0, height: 0, forwardYaw: 0 })
  })

  it('hotspots look down at neighbours, closer ones no steeper than half a metre', () => {
    const draft: TourDraft = {
      scenes: [
        scene('a', 0, { forwardYaw: 33 }),
        scene('b', 1, { x: 3 }),
        scene('c', 2, { y: -0.2, height: 1.5 }),
        scene('d', 3, { height: 4, y: 0.01 }),
      ],
      links: [
        { from: 'a', to: 'b', kind: 'walk' },
        { from: 'c', to: 'a', kind: 'walk' },
        { from: 'a', to: 'd', kind: 'walk' },
      ],
    }
    const spots = sceneHotspots(draft, 'a')
    expect(spots.map((s) => s.to)).toEqual(['b', 'c', 'd'])
    expect(spots[0].yaw).toBeCloseTo(90)
    expect(spots[0].pitch).toBeCloseTo(29.54, 2)
    expect(spots[1].yaw).toBeCloseTo(-180)
    expect(spots[1].pitch).toBeCloseTo((Math.atan2(0.2, 0.5) * 180) / Math.PI, 6)
    expect(spots[2]).toMatchObject({ yaw: 33, pitch: -25 })
    expect(spots[2].metres).toBeCloseTo(Math.hypot(0.01, 4))
  })

  it('a scene opens facing its link onwards, else its first link, else its heading', () => {
    // b was reached from a (west of it) and walks on to c (north of it)
    const draft: TourDraft = {
      scenes: [scene('a', 0, { x: -4 }), scene('b', 1), scene('c', 2, { y: 4 }), scene('d', 3, { forwardYaw: 12 })],
      links: [
        { from: 'a', to: 'b', kind: 'walk' },
        { from: 'b', to: 'c', kind: 'walk' },
      ],
    }
    expect(openingYaw(draft, 'a')).toBeCloseTo(90)
    expect(openingYaw(draft, 'b')).toBeCloseTo(0)
    expect(openingYaw(draft, 'c')).toBeCloseTo(-180)
    expect(openingYaw(draft, 'd')).toBe(12)
  })

  it('splits floors at height gaps and keeps floor changes out of the plan arrows', () => {
    const draft: TourDraft = {
      scenes: [
        scene('a', 0, { height: 0 }),
        scene('b', 1, { height: 0.4, x: 2 }),
        scene('c', 2, { height: 3.1 }),
        scene('d', 3, { height: 3.3, y: 6 }),
      ],
      links: [
        { from: 'a', to: 'b', kind: 'walk' },
        { from: 'b', to: 'c', kind: 'walk' },
        { from: 'c', to: 'd', kind: 'walk' },
        { from: 'd', to: 'c', kind: 'return' },
      ],
    }
    expect([...assignFloors(draft.scenes)]).toEqual([
      ['a', 0],
      ['b', 0],
      ['c', 1],
      ['d', 1],
    ])
    expect(crossesFloors(draft, 'b', 'c')).toBe(true)
    const plan = buildStreetView(draft)
    expect(plan.floors.map((f) => f.name)).toEqual(['Lower floor', 'Upper floor'])
    expect(plan.arrows).toEqual([
      ['a', 'b'],
      ['c', 'd'],
    ])
    expect(plan.floors[0].scenes).toEqual([
      { localId: 'a', x: 31, y: 50, heading: 0 },
      { localId: 'b', x: 69, y: 50, heading: 0 },
    ])
    const single = buildStreetView({ scenes: [scene('only', 0, { x: 7, y: -3 })], links: [] })
    expect(single.floors).toEqual([
      { name: 'Floor plan', metresPerPercent: 0.0526, scenes: [{ localId: 'only', x: 50, y: 50, heading: 0 }] },
    ])
  })
})

describe('the publish request', () => {
  it('needs every picture, and carries only floor-changing links as hotspots', () => {
    const draft: TourDraft = {
      scenes: [
        scene('a', 0, { name: '  Hall ', forwardYaw: 190.456, image: image(0) }),
        scene('b', 1, { y: 3, height: 3, image: image(30) }),
      ],
      links: [{ from: 'a', to: 'b', kind: 'walk' }],
    }
    expect(() =>
      buildTourPublishRequest('x', { ...draft, scenes: [draft.scenes[0], { ...draft.scenes[1], image: null }] }),
    ).toThrow('Scene 2 isn’t ready yet.')
    const request = buildTourPublishRequest('  My walk  ', draft)
    expect(Object.keys(request)).toEqual(['title', 'scenes', 'links', 'streetView'])
    expect(request.title).toBe('My walk')
    expect(request.scenes[0]).toEqual({
      localId: 'a',
      title: 'Hall',
      fileSize: 1000,
      sha256: 'ab'.repeat(32),
      width: 4096,
      height: 2048,
      defaultView: { h: -169.54, v: 0, f: 90 },
      thumbnail: { fileSize: 100 },
    })
    expect(request.scenes[1].title).toBe('Scene 2')
    expect(request.links.map((l) => [l.fromLocalId, l.toLocalId, l.position.ath, l.arrivalView])).toEqual([
      ['a', 'b', 0, { ath: 0, atv: 0, fov: 90 }],
      ['b', 'a', -180, { ath: -180, atv: 0, fov: 90 }],
    ])
    expect(request.links[0].position.atv).toBe(-23.43)
    expect(request.streetView.arrows).toEqual([])
  })
})

describe('the walk map', () => {
  it('draws the ground floor and other floors apart, fitted and centred in its box', () => {
    const path = [
      { t: 0, x: 0, y: 0, height: 0 },
      { t: 1, x: 10, y: 0, height: 0 },
      { t: 2, x: 10, y: 5, height: 3 },
      { t: 3, x: 0, y: 5, height: 3 },
    ]
    const map = walkMapGeometry(path, [scene('a', 0), scene('b', 3, { y: 5 })], 246, 150)
    expect(map.ground).toEqual(['14,129.5 232,129.5 232,20.5'])
    expect(map.other).toEqual(['232,20.5 14,20.5'])
    expect(map.otherFloors).toBe('upper')
    expect(map.scenes).toEqual([
      { id: 'a', number: 1, x: 14, y: 129.5 },
      { id: 'b', number: 2, x: 14, y: 20.5 },
    ])
    expect(walkMapGeometry([], [], 246, 150)).toEqual({ ground: [], other: [], otherFloors: null, scenes: [] })
  })
})
