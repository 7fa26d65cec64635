// What the parts of the tour session share: the screen's state, the native calls and the id of
// the tour being built. Every native answer is checked against that id, so a late answer for a
// tour the user already left changes nothing.
import { reactive } from 'vue'
import { emptyDraft, type TourDraft, type TourFindResult } from './tourDraft'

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

export function newTourState() {
  return reactive({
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
}

export type TourState = ReturnType<typeof newTourState>

export interface TourSession {
  readonly api: TourBackend
  readonly state: TourState
  tourId: string | null
  disposed: boolean
  // A stepped scene's picture is made once the steps settle.
  stepTimer: ReturnType<typeof setTimeout> | null
}

export function newTourSession(api: TourBackend): TourSession {
  return { api, state: newTourState(), tourId: null, disposed: false, stepTimer: null }
}

/** Whether an answer for tour `id` still belongs to the session. */
export const isCurrent = (session: TourSession, id: string | null) =>
  !session.disposed && id !== null && id === session.tourId

/** Lets the tour go: no picture is made for it any more and the native side drops it. */
export function discardTour(session: TourSession) {
  if (session.stepTimer) clearTimeout(session.stepTimer)
  session.stepTimer = null
  const id = session.tourId
  session.tourId = null
  if (id) session.api.discardTour(id).catch(() => {})
}
