import { nextTick } from 'vue'
import { describe, expect, it } from 'vitest'
import type { TourFindResult, TourPick } from './tourDraft'
import { tourImage, tourStop } from './tourTestData'
import { useTourBuilder, type TourBackend } from './useTourBuilder'

// The tour session over a native side answering from memory: picks by density, pictures at once.
const chainPick = (density: number, rows: number[]): TourPick => ({
  density,
  stops: rows.map((row, i) => tourStop(i, row)),
  links: rows.slice(1).map((_, i) => ({ from: i, to: i + 1, kind: 'walk' as const })),
})
const picture = tourImage
// Density 3 finds the start, a middle and the end; 5 adds two and keeps those three; 1 keeps the ends.
const PICKS: Record<number, number[]> = {
  1: [0, 210],
  3: [0, 120, 210],
  4: [0, 60, 120, 210],
  5: [0, 60, 90, 120, 210],
}

function session() {
  const asked: number[] = []
  let hold: Promise<void> | null = null
  const api: TourBackend = {
    findTourScenes: async (_, tourId): Promise<TourFindResult> => ({
      tourId,
      durationSeconds: 8,
      frameRate: 30,
      rowTimes: Array.from({ length: 240 }, (_, i) => i / 30),
      path: [],
      noWalk: false,
      picked: chainPick(3, PICKS[3]),
      scenes: PICKS[3].map(picture),
    }),
    cancelTourScenes: async () => null,
    pickTourScenes: async (_, density) => {
      asked.push(density)
      await hold
      return chainPick(density, PICKS[density])
    },
    renderTourScenes: async (_, rows) => rows.map(picture),
    saveTourPhotos: async () => null,
    discardTour: async () => null,
    revealSnapshot: async () => null,
    subscribe: async () => () => {},
  }
  const builder = useTourBuilder(api, 'session', () => 'hall walk')
  return {
    builder,
    asked,
    holdPicks() {
      let release!: () => void
      hold = new Promise((resolve) => (release = resolve))
      return () => {
        hold = null
        release()
      }
    },
  }
}

async function found() {
  const s = session()
  s.builder.openPanel()
  await s.builder.find()
  return s
}

const settled = async (builder: ReturnType<typeof useTourBuilder>) => {
  for (let i = 0; i < 20 && (builder.state.busy || builder.state.nextDensity !== null); i++) await nextTick()
  await new Promise((resolve) => setTimeout(resolve, 0))
  await nextTick()
}

describe('choosing how many scenes', () => {
  it('a renamed scene that stays in the pick keeps its name; one that leaves says its changes were dropped', async () => {
    const { builder } = await found()
    const middle = builder.scenes.value[1]
    builder.rename(middle.id, 'Kitchen')
    await builder.setDensity(5)
    expect(builder.scenes.value.map((s) => s.name)).toEqual(['', '', '', 'Kitchen', ''])
    expect(builder.scenes.value[3].id).toBe(middle.id)
    expect(builder.state.status).toBeNull()

    await builder.setDensity(1)
    expect(builder.scenes.value.map((s) => s.row)).toEqual([0, 210])
    expect(builder.state.status).toEqual({
      message: 'Your changes to “Kitchen” were dropped: it is not among these scenes.',
      tone: 'caution',
    })
  })

  it('scenes the user added or moved count as edits too', async () => {
    const { builder } = await found()
    builder.addAt(5)
    builder.step(builder.scenes.value[1].id, 3)
    await settled(builder)
    await builder.setDensity(1)
    expect(builder.state.status?.message).toBe(
      'Your changes to 2 scenes were dropped: they are not among these scenes.',
    )
  })

  it('steps asked while a pick runs are not lost: the last one is picked next', async () => {
    const { builder, asked, holdPicks } = await found()
    const release = holdPicks()
    const first = builder.setDensity(4)
    expect(builder.state.busy).toBe('Adding scenes…')
    await builder.setDensity(5)
    await builder.setDensity(4)
    await builder.setDensity(5)
    expect(builder.state.nextDensity).toBe(5)
    release()
    await first
    await settled(builder)
    expect(asked).toEqual([4, 5])
    expect(builder.state.density).toBe(5)
    expect(builder.scenes.value.map((s) => s.row)).toEqual(PICKS[5])
  })
})
