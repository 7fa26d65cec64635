// The tour session of the video screen: finding scenes in the open video,
// choosing how many, editing them and saving their pictures as photos. Every
// native answer is checked against the current tour id, so a late answer for a
// tour the user already left changes nothing.
import { computed, reactive, watch } from 'vue'
import { newUuid } from '../../shared/uuid'
import {
  buildTourDraft,
  droppedEdits,
  emptyDraft,
  insertTourScene,
  poseAtTime,
  removeTourScene,
  sceneTitle,
  updateTourScene,
  type TourDraft,
  type TourFindResult,
  type TourPick,
  type TourSceneImage,
} from './tourDraft'
import { failureText } from '../../shared/failureText'

export type TourStage = 'idle' | 'panel' | 'finding' | 'found' | 'no-walk' | 'failed' | 'preview'

export interface TourProgress {
  tourId: string
  phase: 'scan' | 'scenes' | string
  fraction: number
  seconds: number
  duration: number
  found: number
  glimpses?: string[]
}

export interface TourStatus {
  message: string
  tone: 'success' | 'error' | 'caution'
  path?: string
}

/** The native calls the session makes; the page's backend provides them. */
export interface TourBackend {
  findTourScenes(sessionId: string, tourId: string): Promise<unknown>
  cancelTourScenes(tourId: string): Promise<unknown>
  pickTourScenes(tourId: string, density: number): Promise<unknown>
  renderTourScenes(tourId: string, rows: number[]): Promise<unknown>
  saveTourPhotos(tourId: string, title: string, photos: { row: number; name: string }[]): Promise<unknown>
  discardTour(tourId: string): Promise<unknown>
  revealSnapshot(path: string): Promise<unknown>
  subscribe(eventName: string, callback: (payload: unknown) => void): Promise<() => void>
}

const STEP_SETTLE_MS = 350
const NAME_LIMIT = 120

export function useTourBuilder(api: TourBackend, sessionId: string, videoTitle: () => string) {
  const state = reactive({
    stage: 'idle' as TourStage,
    confirmingStop: false,
    progress: null as TourProgress | null,
    glimpses: [] as string[],
    failure: null as string | null,
    found: null as TourFindResult | null,
    draft: emptyDraft() as TourDraft,
    density: 3,
    // A density asked for while the last one was still being picked; picked next.
    nextDensity: null as number | null,
    editing: false,
    selectedId: null as string | null,
    busy: null as string | null,
    status: null as TourStatus | null,
    published: false,
  })
  let tourId: string | null = null
  let unsubscribe: (() => void) | null = null
  let stepTimer: ReturnType<typeof setTimeout> | null = null
  let disposed = false

  const scenes = computed(() => state.draft.scenes)
  const selectedIndex = computed(() => scenes.value.findIndex((s) => s.id === state.selectedId))
  const selected = computed(() => scenes.value[selectedIndex.value] ?? null)
  const ready = computed(() => scenes.value.length > 0 && scenes.value.every((s) => s.image?.row === s.row))
  const current = (id: string | null) => !disposed && id !== null && id === tourId

  function stopListening() {
    unsubscribe?.()
    unsubscribe = null
  }

  async function listen() {
    stopListening()
    let live = true
    unsubscribe = () => {
      live = false
    }
    const off = await api.subscribe('tour:progress', (payload) => {
      const progress = payload as TourProgress
      if (!live || !progress || progress.tourId !== tourId) return
      state.progress = progress
      if (Array.isArray(progress.glimpses)) state.glimpses = progress.glimpses
    })
    if (live) unsubscribe = off
    else off()
  }

  function discard() {
    if (stepTimer) clearTimeout(stepTimer)
    stepTimer = null
    const id = tourId
    tourId = null
    if (id) api.discardTour(id).catch(() => {})
  }

  async function find() {
    if (state.stage !== 'panel' && state.stage !== 'failed') return
    const id = newUuid()
    tourId = id
    Object.assign(state, {
      stage: 'finding',
      confirmingStop: false,
      progress: null,
      glimpses: [],
      failure: null,
      published: false,
      nextDensity: null,
    })
    await listen()
    try {
      const result = (await api.findTourScenes(sessionId, id)) as TourFindResult
      if (!current(id)) return
      state.found = result
      state.density = result.picked.density
      if (result.noWalk) {
        state.stage = 'no-walk'
        discard()
      } else {
        state.draft = buildTourDraft(result.picked, result.scenes)
        state.selectedId = state.draft.scenes[0]?.id ?? null
        state.stage = 'found'
      }
    } catch (error) {
      if (!current(id)) return
      tourId = null
      const message = failureText(error)
      if (message === 'cancelled') state.stage = 'idle'
      else {
        state.failure = message || 'The scenes of this video could not be found.'
        state.stage = 'failed'
      }
    } finally {
      if (tourId === id || tourId === null) {
        state.confirmingStop = false
        stopListening()
      }
    }
  }

  const openPanel = () => {
    if (state.stage === 'idle') state.stage = 'panel'
  }
  const closePanel = () => {
    if (state.stage === 'panel') state.stage = 'idle'
  }
  const askStop = () => {
    if (state.stage === 'finding') state.confirmingStop = true
  }
  const keepGoing = () => {
    state.confirmingStop = false
  }
  function stop() {
    if (state.stage === 'finding' && tourId) api.cancelTourScenes(tourId).catch(() => {})
  }

  function preview() {
    if (state.stage !== 'found') return
    state.stage = 'preview'
    state.editing = false
    state.selectedId = scenes.value[0]?.id ?? null
  }

  function close() {
    Object.assign(state, {
      stage: 'idle',
      editing: false,
      draft: emptyDraft(),
      found: null,
      selectedId: null,
      status: null,
      busy: null,
      confirmingStop: false,
      nextDensity: null,
    })
    discard()
  }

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
    const id = tourId
    if (!id || rows.length === 0) return
    state.busy = text
    try {
      const images = (await api.renderTourScenes(id, rows)) as TourSceneImage[]
      if (!current(id)) return
      givePictures(images)
    } catch (error) {
      if (!current(id)) return
      state.status = { message: failureText(error, 'A scene’s picture could not be made.'), tone: 'error' }
    } finally {
      if (state.busy === text) state.busy = null
    }
  }

  function missingRows() {
    return [...new Set(scenes.value.filter((s) => s.image?.row !== s.row).map((s) => s.row))]
  }

  /** What a re-pick says about edits it could not keep. */
  function droppedText(dropped: { name: string }[]): string {
    const names = dropped.map((s) => s.name.trim()).filter(Boolean)
    if (dropped.length === 1)
      return names.length
        ? `Your changes to “${names[0]}” were dropped: it is not among these scenes.`
        : 'Your changes to 1 scene were dropped: it is not among these scenes.'
    return `Your changes to ${dropped.length} scenes were dropped: they are not among these scenes.`
  }

  async function setDensity(value: number) {
    const n = Math.min(5, Math.max(1, Math.round(value)))
    const id = tourId
    if (!id) return
    if (state.busy) {
      // Each step of the slider counts: the last one asked is picked once this work ends.
      state.nextDensity = n === state.density ? null : n
      return
    }
    state.nextDensity = null
    if (n === state.density) return
    const old = state.density
    const oldSelected = selected.value
    state.density = n
    state.busy = n > old ? 'Adding scenes…' : 'Choosing scenes…'
    const busyText = state.busy
    try {
      const pick = (await api.pickTourScenes(id, n)) as TourPick
      if (!current(id)) return
      const before = state.draft
      const made = before.scenes.flatMap((s) => (s.image ? [s.image] : []))
      state.draft = buildTourDraft(pick, [...made, ...(state.found?.scenes ?? [])], before)
      const dropped = droppedEdits(before, state.draft)
      if (dropped.length) state.status = { message: droppedText(dropped), tone: 'caution' }
      else if (state.status?.tone === 'caution') state.status = null
      if (!scenes.value.some((s) => s.id === state.selectedId) && oldSelected) {
        let nearest = scenes.value[0] ?? null
        for (const s of scenes.value)
          if (Math.abs(s.time - oldSelected.time) < Math.abs((nearest?.time ?? Infinity) - oldSelected.time))
            nearest = s
        state.selectedId = nearest?.id ?? null
      }
      if (state.busy === busyText) state.busy = null
      const rows = missingRows()
      if (rows.length) await render(rows, rows.length === 1 ? 'Making 1 scene…' : `Making ${rows.length} scenes…`)
    } catch (error) {
      if (!current(id)) return
      state.density = old
      state.status = { message: failureText(error, 'The scenes could not be chosen again.'), tone: 'error' }
    } finally {
      if (state.busy === busyText) state.busy = null
    }
  }

  watch(
    () => state.busy,
    (busy) => {
      const next = state.nextDensity
      if (!busy && next !== null) void setDensity(next)
    },
  )

  function step(id: string, delta: number) {
    const scene = scenes.value.find((s) => s.id === id)
    const times = state.found?.rowTimes ?? []
    if (!scene || times.length === 0) return
    const row = Math.min(times.length - 1, Math.max(0, scene.row + delta))
    if (row === scene.row) return
    state.draft = updateTourScene(state.draft, id, { row, time: times[row], moved: true })
    if (stepTimer) clearTimeout(stepTimer)
    stepTimer = setTimeout(() => {
      stepTimer = null
      const now = scenes.value.find((s) => s.id === id)
      if (now && now.image?.row !== now.row) void render([now.row], 'Making the scene…')
    }, STEP_SETTLE_MS)
  }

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

  async function savePhotos() {
    const id = tourId
    if (!id || !ready.value || state.busy) return
    const text = 'Saving photos…'
    state.busy = text
    state.status = null
    try {
      const photos = scenes.value.map((s, i) => ({ row: s.row, name: sceneTitle(s, i) }))
      const saved = (await api.saveTourPhotos(id, videoTitle(), photos)) as { files?: string[] } | null
      if (!current(id)) return
      const files = saved?.files ?? []
      if (saved && files.length)
        state.status = {
          message: files.length === 1 ? 'Saved 1 photo' : `Saved ${files.length} photos`,
          tone: 'success',
          path: files[0],
        }
    } catch (error) {
      if (current(id)) state.status = { message: failureText(error, 'The photos could not be saved.'), tone: 'error' }
    } finally {
      if (state.busy === text) state.busy = null
    }
  }

  async function reveal(path: string): Promise<string | null> {
    try {
      await api.revealSnapshot(path)
      return null
    } catch (error) {
      return failureText(error, 'The photos could not be shown.')
    }
  }

  function dispose() {
    stopListening()
    if (state.stage === 'finding' && tourId) api.cancelTourScenes(tourId).catch(() => {})
    discard()
    disposed = true
  }

  return {
    state,
    scenes,
    selected,
    selectedIndex,
    ready,
    id: () => tourId,
    title: videoTitle,
    openPanel,
    closePanel,
    find,
    askStop,
    keepGoing,
    stop,
    preview,
    close,
    select,
    rename,
    remove,
    step,
    addAt,
    setDensity,
    savePhotos,
    reveal,
    dispose,
  }
}

export type TourBuilder = ReturnType<typeof useTourBuilder>
