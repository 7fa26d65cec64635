// The stage's engine: loaded and made on the first show, destroyed with its context when it
// fails to draw or the stage goes.
import { shallowRef, type Ref } from 'vue'
import type { Viewer } from '../../engine'

/** Loads the engine and makes its viewer in the host element, reporting view changes and failed draws. */
async function createStageViewer(
  target: Ref<HTMLElement | null>,
  disposed: () => boolean,
  events: { change: () => void; failed: (viewer: Viewer) => void },
): Promise<Viewer> {
  const { createViewer } = await import('../../engine')
  if (disposed()) throw new Error('The panorama stage is gone.')
  const host = target.value
  if (!host) throw new Error('The panorama stage is unavailable.')
  const viewer = createViewer(host, { controls: { keyboard: false } })
  viewer.on('viewchange', () => events.change())
  viewer.on('resize', () => events.change())
  viewer.on('renderfailed', () => events.failed(viewer))
  return viewer
}

export interface StageEngineEvents {
  change: () => void
  failed: (viewer: Viewer) => void
  made: (viewer: Viewer) => void
  /** The engine is about to be destroyed. */
  gone: () => void
}

export function useStageEngine(target: Ref<HTMLElement | null>, disposed: () => boolean, events: StageEngineEvents) {
  const engine = shallowRef<Viewer | null>(null)
  let creating: Promise<Viewer> | null = null

  async function create(): Promise<Viewer> {
    if (engine.value) return engine.value
    creating ??= createStageViewer(target, disposed, events).then((viewer) => {
      engine.value = viewer
      events.made(viewer)
      return viewer
    })
    try {
      return await creating
    } catch (reason) {
      creating = null
      throw reason
    }
  }

  function destroy() {
    events.gone()
    engine.value?.destroy()
    engine.value = null
    creating = null
  }

  return { engine, create, destroy }
}
