// The tone sections' filmstrips of an editing session: which generation of strips the session
// takes, and the strip pictures the panel is still loading.
import { newUuid } from '../../../shared/uuid'
import type { PhotoEditSessionState } from './editorTypes'
import type { PreviewHost } from './useEditPreviews'

/** How long a request that starts a new filmstrip generation waits for strip pictures still loading. */
export const FILMSTRIP_LOAD_WAIT_MS = 10_000

export function useFilmstripLoads(host: Pick<PreviewHost, 'session' | 'updateSession'>) {
  // Strip pictures the panel is still loading. The native side deletes a generation's strips as a
  // request (Auto, a preview) starts the next one, and refuses a load it overtook as superseded;
  // such a request therefore waits for these, which a new generation no longer adds to.
  const stripLoads = new Set<Promise<void>>()
  const watchedStrips = new WeakSet<HTMLImageElement>()

  /** The panel shows a strip picture; it counts as loading until it loads or fails. */
  function filmstripShown(image: HTMLImageElement | null) {
    if (!image || image.complete || watchedStrips.has(image)) return
    watchedStrips.add(image)
    const loaded = new Promise<void>((resolve) => {
      image.addEventListener('load', () => resolve(), { once: true })
      image.addEventListener('error', () => resolve(), { once: true })
    })
    stripLoads.add(loaded)
    void loaded.then(() => stripLoads.delete(loaded))
  }

  /**
   * Null when no strip picture is loading, so that the request goes out at once; else a promise of
   * their end (or of a bound, so that a stuck load holds no request).
   */
  function filmstripLoadsSettled(): Promise<void> | null {
    if (stripLoads.size === 0) return null
    let timer: ReturnType<typeof setTimeout> | undefined
    const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, FILMSTRIP_LOAD_WAIT_MS)))
    return Promise.race([Promise.all(stripLoads).then(() => {}), bound]).finally(() => clearTimeout(timer))
  }

  /** The session is ending: strips rendered from now on would name files the end removes. The strips shown stay. */
  function dropLateFilmstrips() {
    if (host.session.value) host.updateSession({ filmstripGeneration: newUuid() })
  }

  function newFilmstripGeneration(generation: string = newUuid()) {
    const session = host.session.value
    if (!session) return generation
    const sectionModels = Object.fromEntries(
      Object.entries(session.sectionModels ?? {}).map(([id, model]) => [id, { ...model, filmstrip: null }]),
    )
    host.updateSession({ filmstripGeneration: generation, sectionModels })
    return generation
  }

  function onFilmstripsRendered(payload: unknown, photoId: string | undefined) {
    const p = (payload ?? {}) as {
      photoId?: string
      sessionId?: string
      sourceFingerprint?: string
      generation?: string
      filmstripGeneration?: string
      sectionModels?: PhotoEditSessionState['sectionModels']
    }
    const session = host.session.value
    if (!session || p.sessionId !== session.id || (p.photoId && p.photoId !== photoId)) return
    if (p.sourceFingerprint !== undefined && p.sourceFingerprint !== session.sourceFingerprint) return
    const generation = p.filmstripGeneration ?? p.generation
    if (generation !== session.filmstripGeneration || !p.sectionModels) return
    host.updateSession({ sectionModels: { ...(session.sectionModels ?? {}), ...p.sectionModels } })
  }

  return { filmstripShown, filmstripLoadsSettled, dropLateFilmstrips, newFilmstripGeneration, onFilmstripsRendered }
}
