// The tour session of the video screen: finding scenes in the open video,
// choosing how many, editing them and saving their pictures as photos. Every
// native answer is checked against the current tour id, so a late answer for a
// tour the user already left changes nothing.
import { emptyDraft, sceneTitle } from './tourDraft'
import { failureText } from '../../shared/failureText'
import { discardTour, isCurrent, newTourSession, type TourBackend } from './tourSession'
import { useTourFind } from './useTourFind'
import { useTourScenes } from './useTourScenes'
import { useTourDensity } from './useTourDensity'

export type { TourBackend, TourProgress, TourStage, TourStatus } from './tourSession'

export function useTourBuilder(api: TourBackend, sessionId: string, videoTitle: () => string) {
  const session = newTourSession(api)
  const { state } = session
  const { find, openPanel, closePanel, askStop, keepGoing, stop, stopListening } = useTourFind(session, sessionId)
  const tourScenes = useTourScenes(session)
  const { scenes, selected, selectedIndex, ready, select, rename, remove, step, addAt } = tourScenes
  const { setDensity } = useTourDensity(session, tourScenes)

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
    discardTour(session)
  }

  async function savePhotos() {
    const id = session.tourId
    if (!id || !ready.value || state.busy) return
    const text = 'Saving photos…'
    state.busy = text
    state.status = null
    try {
      const photos = scenes.value.map((s, i) => ({ row: s.row, name: sceneTitle(s, i) }))
      const saved = (await api.saveTourPhotos(id, videoTitle(), photos)) as { files?: string[] } | null
      if (!isCurrent(session, id)) return
      const files = saved?.files ?? []
      if (saved && files.length)
        state.status = {
          message: files.length === 1 ? 'Saved 1 photo' : `Saved ${files.length} photos`,
          tone: 'success',
          path: files[0],
        }
    } catch (error) {
      if (isCurrent(session, id))
        state.status = { message: failureText(error, 'The photos could not be saved.'), tone: 'error' }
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
    if (state.stage === 'finding' && session.tourId) api.cancelTourScenes(session.tourId).catch(() => {})
    discardTour(session)
    session.disposed = true
  }

  return {
    state,
    scenes,
    selected,
    selectedIndex,
    ready,
    id: () => session.tourId,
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
