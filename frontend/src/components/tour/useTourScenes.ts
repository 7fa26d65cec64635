// The found scenes and their edits: choosing one, naming, removing, stepping it along the walk
// or adding one, and making the pictures the draft still lacks.
import { computed } from 'vue'
import { insertTourScene, poseAtTime, removeTourScene, updateTourScene, type TourSceneImage } from './tourDraft'
import { failureText } from '../../shared/failureText'
import { isCurrent, type TourSession } from './tourSession'

const STEP_SETTLE_MS = 350
const NAME_LIMIT = 120

function nearestRow(times: number[], t: number) {
  let lo = 0
  let hi = times.length - 1
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (times[mid] < t) lo = mid + 1
    else hi = mid
  }
  if (lo > 0 && Math.abs(times[lo - 1] - t) <= Math.abs(times[lo] - t)) return lo - 1
  return lo
}

export function useTourScenes(session: TourSession) {
  const { api, state } = session
  const scenes = computed(() => state.draft.scenes)
  const selectedIndex = computed(() => scenes.value.findIndex((s) => s.id === state.selectedId))
  const selected = computed(() => scenes.value[selectedIndex.value] ?? null)
  const ready = computed(() => scenes.value.length > 0 && scenes.value.every((s) => s.image?.row === s.row))

  function select(id: string) {
    if (scenes.value.some((s) => s.id === id)) state.selectedId = id
  }

  function rename(id: string, name: string) {
    state.draft = updateTourScene(state.draft, id, { name: name.slice(0, NAME_LIMIT) })
  }

  function remove(id: string) {
    if (scenes.value.length <= 1) return
    const at = scenes.value.findIndex((s) => s.id === id)
    if (at < 0) return
    state.draft = removeTourScene(state.draft, id)
    if (state.selectedId === id) state.selectedId = scenes.value[Math.min(at, scenes.value.length - 1)]?.id ?? null
  }

  function givePictures(images: TourSceneImage[]) {
    let draft = state.draft
    for (const image of images)
      for (const scene of draft.scenes)
        if (scene.row === image.row && scene.image?.row !== scene.row)
          draft = updateTourScene(draft, scene.id, { image })
    state.draft = draft
  }

  async function render(rows: number[], text: string) {
    const id = session.tourId
    if (!id || rows.length === 0) return
    state.busy = text
    try {
      const images = (await api.renderTourScenes(id, rows)) as TourSceneImage[]
      if (!isCurrent(session, id)) return
      givePictures(images)
    } catch (error) {
      if (!isCurrent(session, id)) return
      state.status = { message: failureText(error, 'A scene’s picture could not be made.'), tone: 'error' }
    } finally {
      if (state.busy === text) state.busy = null
    }
  }

  function missingRows() {
    return [...new Set(scenes.value.filter((s) => s.image?.row !== s.row).map((s) => s.row))]
  }

  function step(id: string, delta: number) {
    const scene = scenes.value.find((s) => s.id === id)
    const times = state.found?.rowTimes ?? []
    if (!scene || times.length === 0) return
    const row = Math.min(times.length - 1, Math.max(0, scene.row + delta))
    if (row === scene.row) return
    state.draft = updateTourScene(state.draft, id, { row, time: times[row], moved: true })
    if (session.stepTimer) clearTimeout(session.stepTimer)
    session.stepTimer = setTimeout(() => {
      session.stepTimer = null
      const now = scenes.value.find((s) => s.id === id)
      if (now && now.image?.row !== now.row) void render([now.row], 'Making the scene…')
    }, STEP_SETTLE_MS)
  }

  /** The added scene's position in the draft (from 1), or null when nothing was added. */
  function addAt(time: number): number | null {
    const times = state.found?.rowTimes ?? []
    if (state.busy || !state.found || times.length === 0) return null
    const row = nearestRow(times, time)
    const existing = scenes.value.find((s) => s.row === row)
    if (existing) {
      state.selectedId = existing.id
      return null
    }
    const pose = poseAtTime(state.found.path, times[row])
    const { draft, id } = insertTourScene(state.draft, { row, time: times[row], name: '', ...pose, image: null })
    state.draft = draft
    state.selectedId = id
    void render([row], 'Making the scene…')
    return draft.scenes.findIndex((s) => s.id === id) + 1
  }

  return { scenes, selectedIndex, selected, ready, select, rename, remove, render, missingRows, step, addAt }
}

export type TourScenes = ReturnType<typeof useTourScenes>
