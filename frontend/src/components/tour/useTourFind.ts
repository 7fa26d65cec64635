// Finding the scenes of the open video: the panel that offers it, the progress the native side
// reports while it runs, and stopping it.
import { newUuid } from '../../shared/uuid'
import { buildTourDraft, type TourFindResult } from './tourDraft'
import { failureText } from '../../shared/failureText'
import { discardTour, isCurrent, type TourProgress, type TourSession } from './tourSession'

export function useTourFind(session: TourSession, sessionId: string) {
  const { api, state } = session
  let unsubscribe: (() => void) | null = null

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
      if (!live || !progress || progress.tourId !== session.tourId) return
      state.progress = progress
      if (Array.isArray(progress.glimpses)) state.glimpses = progress.glimpses
    })
    if (live) unsubscribe = off
    else off()
  }

  async function find() {
    if (state.stage !== 'panel' && state.stage !== 'failed') return
    const id = newUuid()
    session.tourId = id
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
      if (!isCurrent(session, id)) return
      state.found = result
      state.density = result.picked.density
      if (result.noWalk) {
        state.stage = 'no-walk'
        discardTour(session)
      } else {
        state.draft = buildTourDraft(result.picked, result.scenes)
        state.selectedId = state.draft.scenes[0]?.id ?? null
        state.stage = 'found'
      }
    } catch (error) {
      if (!isCurrent(session, id)) return
      session.tourId = null
      const message = failureText(error)
      if (message === 'cancelled') state.stage = 'idle'
      else {
        state.failure = message || 'The scenes of this video could not be found.'
        state.stage = 'failed'
      }
    } finally {
      if (session.tourId === id || session.tourId === null) {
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
    if (state.stage === 'finding' && session.tourId) api.cancelTourScenes(session.tourId).catch(() => {})
  }

  return { find, openPanel, closePanel, askStop, keepGoing, stop, stopListening }
}
