// The glue between a photo record and the panorama engine, put together from its parts: the
// engine made lazily in a host element (useStageEngine), scenes for photos, the four view modes
// and the view calls (useStageView), the live tone preview (useStageTone), the edit document's
// markup layers (useStageMarkups), and a plain picture ("fallback") when WebGL cannot be used.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { PhotoRecord } from '../../model/types'
import type { Viewer } from '../../engine'
import { sameProjection, sceneForPhoto, viewModeOf, type ViewModeId } from './photoScene'
import { failureText } from '../../shared/failureText'
import { useStageEngine } from './useStageEngine'
import { useStageMarkups } from './useStageMarkups'
import { useStageTone } from './useStageTone'
import { useStageView } from './useStageView'

export type StageStatus = 'idle' | 'loading' | 'ready' | 'fallback'
export type PreviewRenderer = 'none' | 'css' | 'webgl'

const isAbortError = (error: unknown) => error instanceof Error && error.name === 'AbortError'

export interface ShowOptions {
  preserveView?: boolean
  blendSeconds?: number
  standIn?: boolean
  onFirstFrame?: () => void
}

const transitionOf = (kept: boolean, blendSeconds: number | undefined) =>
  kept || blendSeconds === 0
    ? 'NOBLEND'
    : blendSeconds === undefined
      ? 'BLEND(0.18, easeOutQuad)'
      : `BLEND(${blendSeconds}, easeInOutSine)`

/**
 * Loads the photo's scene; `kept` keeps the view and the hotspots of the last one. `latest` says
 * whether this show is still the newest.
 */
async function loadScene(
  viewer: Viewer,
  next: PhotoRecord,
  options: ShowOptions,
  kept: boolean,
  latest: () => boolean,
) {
  viewer.canvas.setAttribute('aria-label', next.fileName)
  const scene = sceneForPhoto(next, options.standIn)
  // A large picture is drawn from a reduced copy before the load completes at full quality.
  const firstFrame = options.onFirstFrame
  const stopWatching = firstFrame ? viewer.on('sceneready', () => latest() && firstFrame()) : null
  try {
    await viewer.load({
      ...scene,
      view: kept ? undefined : scene.view,
      keepView: kept,
      keepHotspots: kept ? 'all' : 'none',
      preload: kept,
      transition: transitionOf(kept, options.blendSeconds),
    })
  } catch (reason) {
    // A load replaced by another while this show is still the latest: wait for the view instead.
    if (!isAbortError(reason) || !latest()) throw reason
    await viewer.viewLoaded()
  } finally {
    stopWatching?.()
  }
}

export interface PanoramaStageOptions {
  target: Ref<HTMLElement | null>
  onViewChange?: () => void
  /** An editable markup layer was chosen on the panorama. */
  onMarkupSelect?: (id: string) => void
}

export function usePanoramaStage({ target, onViewChange, onMarkupSelect }: PanoramaStageOptions) {
  const status = ref<StageStatus>('idle')
  const error = ref<string | null>(null)
  const previewRenderer = ref<PreviewRenderer>('none')

  const stageEngine = useStageEngine(target, () => disposed, {
    change: () => onViewChange?.(),
    failed: (viewer) => renderFailed(viewer),
    made: (viewer) => markups.attach(viewer),
    gone: () => {
      markups.detach()
      tone.engineGone()
    },
  })
  const { engine, create: createEngine, destroy: destroyEngine } = stageEngine
  let photo: PhotoRecord | null = null
  let viewMode: ViewModeId = 'normal'
  let showCount = 0
  let lastShow: Promise<boolean> = Promise.resolve(false)
  let disposed = false
  let inputLocked = false
  let lastShowOptions: { standIn?: boolean } = {}
  let recoveredPhotoId: string | null = null
  /** The photo whose engine failed twice: the plain picture shows it until another photo comes. */
  let plainPhotoId: string | null = null
  const markups = useStageMarkups(() => status.value === 'ready', onMarkupSelect)
  const tone = useStageTone({ engine, status, previewRenderer })
  const { installFilter, setAdjustments } = tone
  const view = useStageView({
    engine,
    target,
    status,
    photo: () => photo,
    viewMode: () => viewMode,
    lastShow: () => lastShow,
  })
  const { applyViewMode, ...viewCalls } = view
  const { currentLook, lookAt } = view

  // The engine draws but its pictures no longer reach the screen: its context is freed and a fresh
  // engine, with a context of its own, shows the photo again where the view was. Failing again on
  // the same photo, the stage shows the plain picture; the next photo starts a fresh engine.
  function renderFailed(viewer: Viewer) {
    if (engine.value !== viewer || disposed) return
    const look = currentLook()
    showCount += 1
    destroyEngine()
    if (photo && recoveredPhotoId !== photo.id) {
      recoveredPhotoId = photo.id
      void show(photo, { ...lastShowOptions, blendSeconds: 0 }).then((shown) => shown && look && lookAt(look))
      return
    }
    plainPhotoId = photo?.id ?? null
    showPlain('The panorama viewer could not draw this photo.')
  }

  function showPlain(message: string) {
    error.value = message
    previewRenderer.value = 'css'
    status.value = 'fallback'
  }

  function show(next: PhotoRecord, options: ShowOptions = {}): Promise<boolean> {
    const count = ++showCount
    lastShowOptions = { standIn: options.standIn }
    // Its next pictures (the editor's previews) would only blacken the stage while an engine
    // loads them and fails again: the plain picture takes each address as it is.
    if (status.value === 'fallback' && plainPhotoId !== null && plainPhotoId === next.id) {
      photo = next
      lastShow = Promise.resolve(true)
      return lastShow
    }
    const run = (async () => {
      const kept = !!options.preserveView && !!photo && sameProjection(photo, next) && status.value === 'ready'
      if (!photo || photo.id !== next.id) viewMode = 'normal'
      if (!kept) status.value = 'loading'
      photo = next
      let viewer: Viewer
      try {
        viewer = await createEngine()
        if (count !== showCount) return false
        await loadScene(viewer, next, options, kept, () => count === showCount)
        if (count !== showCount) return false
        if (!kept && next.kind === 'sphere360') applyViewMode(viewMode, false)
        installFilter()
        markups.shown()
        viewer.controls.settings.enabled = !inputLocked
        status.value = 'ready'
        error.value = null
        return true
      } catch (reason) {
        if (count !== showCount || disposed) return false
        const message = failureText(reason, 'The panorama viewer could not start.')
        if (kept && engine.value) {
          error.value = message
          return false
        }
        destroyEngine()
        showPlain(message)
        return true
      }
    })()
    lastShow = run
    return run
  }

  function setViewMode(id: ViewModeId, animate = true) {
    viewMode = viewModeOf(id).id
    if (photo?.kind === 'sphere360') applyViewMode(viewMode, animate)
  }

  function setInputLocked(locked: boolean) {
    inputLocked = locked
    if (engine.value) engine.value.controls.settings.enabled = !locked
  }

  onBeforeUnmount(() => {
    disposed = true
    showCount += 1
    destroyEngine()
  })

  return {
    status,
    error,
    previewRenderer,
    engine,
    show,
    setAdjustments,
    setViewMode,
    ...viewCalls,
    setInputLocked,
    setMarkups: markups.setMarkups,
    markupIdFromPointerEvent: markups.markupIdFromPointerEvent,
  }
}

export type PanoramaStage = ReturnType<typeof usePanoramaStage>
