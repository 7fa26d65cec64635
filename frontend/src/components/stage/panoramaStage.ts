// The glue between a photo record and the panorama engine: the engine made
// lazily in a host element, scenes for photos, the four view modes, the live
// tone preview, the edit document's markup layers, autorotation, snapshots
// within fixed limits, and a plain picture ("fallback") when WebGL cannot be used.
import { onBeforeUnmount, ref, shallowRef, type Ref } from 'vue'
import type { PhotoRecord } from '../../model/types'
import type { Viewer } from '../../engine'
import { MarkupHotspots, type MarkupState } from '../editor/markup/markupHotspots'
import {
  openingFov,
  sameProjection,
  sceneForPhoto,
  verticalOffsetOf,
  viewModeOf,
  viewModeSettings,
  type ViewModeId,
} from './photoScene'
import type { ToneAdjustments } from '../editor/tone/toneAdjustments'
import { toneFilter, toneUniforms, type ToneDomain, type ToneUniforms } from './toneFilter'
import { failureText } from '../../shared/failureText'

export type StageStatus = 'idle' | 'loading' | 'ready' | 'fallback'
export type PreviewRenderer = 'none' | 'css' | 'webgl'

export interface SnapshotRequest {
  width: number
  height: number
  format: 'jpeg' | 'png'
}

export const SNAPSHOT_MIN_SIDE = 50
export const SNAPSHOT_MAX_SIDE = 8000
export const SNAPSHOT_MAX_PIXELS = 40_000_000
export const SNAPSHOT_MAX_PNG_PIXELS = 16_000_000

export const SNAPSHOT_NOT_READY = 'The photo is still preparing. Try the snapshot again in a moment.'

/** The stage's own refusal of a snapshot size, or null. */
export function snapshotLimitError({ width, height, format }: SnapshotRequest): string | null {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < SNAPSHOT_MIN_SIDE || height < SNAPSHOT_MIN_SIDE)
    return 'Snapshot dimensions must be whole numbers of at least 50 pixels.'
  if (width > SNAPSHOT_MAX_SIDE || height > SNAPSHOT_MAX_SIDE || width * height > SNAPSHOT_MAX_PIXELS)
    return 'This snapshot is too large. Use dimensions up to 8,000 px and 40 megapixels.'
  if (format === 'png' && width * height > SNAPSHOT_MAX_PNG_PIXELS)
    return 'Lossless PNG snapshots are limited to 16 megapixels. Use JPEG for larger output.'
  return null
}

export interface Look {
  yaw: number
  pitch: number
  fov: number
}

const MODE_SECONDS = 0.34
const fold = (yaw: number) => ((((yaw + 540) % 360) + 360) % 360) - 180
const finiteOr = (value: number, fallback: number) => (Number.isFinite(value) ? value : fallback)
const prefersReducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
const isAbortError = (error: unknown) => error instanceof Error && error.name === 'AbortError'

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

  const engine = shallowRef<Viewer | null>(null)
  let creating: Promise<Viewer> | null = null
  let photo: PhotoRecord | null = null
  let viewMode: ViewModeId = 'normal'
  let filterInstalled = false
  let uniforms: ToneUniforms | null = null
  let showCount = 0
  let lastShow: Promise<boolean> = Promise.resolve(false)
  let disposed = false
  let inputLocked = false
  let markupState: MarkupState = { items: [], assets: [], selectedId: null, editable: false }
  let markups: MarkupHotspots | null = null
  let lastShowOptions: { standIn?: boolean } = {}
  let recoveredPhotoId: string | null = null
  /** The photo whose engine failed twice: the plain picture shows it until another photo comes. */
  let plainPhotoId: string | null = null

  async function createEngine(): Promise<Viewer> {
    if (engine.value) return engine.value
    creating ??= (async () => {
      const { createViewer } = await import('../../engine')
      if (disposed) throw new Error('The panorama stage is gone.')
      const host = target.value
      if (!host) throw new Error('The panorama stage is unavailable.')
      const viewer = createViewer(host, { controls: { keyboard: false } })
      viewer.on('viewchange', () => onViewChange?.())
      viewer.on('resize', () => onViewChange?.())
      viewer.on('renderfailed', () => renderFailed(viewer))
      engine.value = viewer
      markups = new MarkupHotspots(viewer, (id) => onMarkupSelect?.(id))
      return viewer
    })()
    try {
      return await creating
    } catch (reason) {
      creating = null
      throw reason
    }
  }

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
    error.value = 'The panorama viewer could not draw this photo.'
    previewRenderer.value = 'css'
    status.value = 'fallback'
  }

  function destroyEngine() {
    markups?.dispose()
    markups = null
    engine.value?.destroy()
    engine.value = null
    creating = null
    filterInstalled = false
  }

  function applyViewMode(id: ViewModeId, animate: boolean) {
    const viewer = engine.value
    if (!viewer || !photo) return
    const settings = viewModeSettings(id, verticalOffsetOf(photo))
    viewer.view.set(settings.set)
    if (animate && !prefersReducedMotion()) {
      void viewer.tweenView(settings.tween as Record<string, number>, MODE_SECONDS, 'easeOutQuad')
    } else {
      viewer.stopMotion()
      viewer.view.set(settings.tween)
    }
  }

  function show(
    next: PhotoRecord,
    options: { preserveView?: boolean; blendSeconds?: number; standIn?: boolean; onFirstFrame?: () => void } = {},
  ): Promise<boolean> {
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
        viewer.canvas.setAttribute('aria-label', next.fileName)
        const scene = sceneForPhoto(next, options.standIn)
        const transition =
          kept || options.blendSeconds === 0
            ? 'NOBLEND'
            : options.blendSeconds === undefined
              ? 'BLEND(0.18, easeOutQuad)'
              : `BLEND(${options.blendSeconds}, easeInOutSine)`
        // A large picture is drawn from a reduced copy before the load completes at full quality.
        const firstFrame = options.onFirstFrame
        const stopWatching = firstFrame ? viewer.on('sceneready', () => count === showCount && firstFrame()) : null
        try {
          await viewer.load({
            ...scene,
            view: kept ? undefined : scene.view,
            keepView: kept,
            keepHotspots: kept ? 'all' : 'none',
            preload: kept,
            transition,
          })
        } catch (reason) {
          // A load replaced by another while this show is still the latest: wait for the view instead.
          if (!isAbortError(reason) || count !== showCount) throw reason
          await viewer.viewLoaded()
        } finally {
          stopWatching?.()
        }
        if (count !== showCount) return false
        if (!kept && next.kind === 'sphere360') applyViewMode(viewMode, false)
        installFilter()
        markups?.set(markupState)
        viewer.controls.settings.enabled = !inputLocked
        status.value = 'ready'
        error.value = null
        return true
      } catch (reason) {
        if (count !== showCount || disposed) return false
        error.value = failureText(reason, 'The panorama viewer could not start.')
        if (kept && engine.value) return false
        destroyEngine()
        previewRenderer.value = 'css'
        status.value = 'fallback'
        return true
      }
    })()
    lastShow = run
    return run
  }

  function installFilter() {
    const viewer = engine.value
    if (!uniforms) return
    if (!uniforms.enabled && !filterInstalled) {
      previewRenderer.value = status.value === 'fallback' ? 'css' : 'none'
      return
    }
    if (!viewer) {
      previewRenderer.value = 'css'
      return
    }
    try {
      viewer.setFilter(toneFilter(uniforms))
      filterInstalled = true
      previewRenderer.value = 'webgl'
    } catch {
      filterInstalled = false
      previewRenderer.value = 'css'
    }
  }

  function setAdjustments(
    adjustments: Partial<ToneAdjustments> | null | undefined,
    compareOriginal = false,
    domain: ToneDomain = 'public',
  ) {
    if (!adjustments) {
      uniforms = null
      if (filterInstalled) engine.value?.setFilter(null)
      filterInstalled = false
      previewRenderer.value = status.value === 'fallback' ? 'css' : 'none'
      return
    }
    uniforms = toneUniforms(adjustments, compareOriginal, domain)
    if (status.value === 'fallback') {
      previewRenderer.value = 'css'
      return
    }
    if (status.value === 'ready' || filterInstalled) installFilter()
  }

  function setViewMode(id: ViewModeId, animate = true) {
    viewMode = viewModeOf(id).id
    if (photo?.kind === 'sphere360') applyViewMode(viewMode, animate)
  }

  function reset(current: PhotoRecord | null = photo) {
    const viewer = engine.value
    if (!viewer || !current) return
    const reduced = prefersReducedMotion()
    if (current.kind === 'sphere360') {
      applyViewMode(viewMode, true)
      if (reduced) viewer.view.set({ yaw: 0 })
      else void viewer.tweenView({ yaw: viewer.state.yaw + fold(0 - viewer.state.yaw) }, MODE_SECONDS, 'easeOutQuad')
      return
    }
    void viewer.lookTo(
      { yaw: 0, pitch: verticalOffsetOf(current), fov: openingFov(current) },
      { motion: { accel: 400, brake: 400, maxSpeed: 400 } },
    )
  }

  function pan(dYaw: number, dPitch = 0) {
    const viewer = engine.value
    if (viewer) viewer.view.set({ yaw: viewer.state.yaw + dYaw, pitch: viewer.state.pitch + dPitch })
  }

  function zoom(dFov: number) {
    const viewer = engine.value
    if (viewer) viewer.view.set({ fov: viewer.state.fov + dFov })
  }

  async function capture(request: SnapshotRequest): Promise<string> {
    await lastShow.catch(() => false)
    const viewer = engine.value
    if (!viewer || status.value !== 'ready') throw new Error(SNAPSHOT_NOT_READY)
    const refused = snapshotLimitError(request)
    if (refused) throw new Error(refused)
    await nextFrame()
    let canvas: HTMLCanvasElement
    try {
      canvas = viewer.screenshot({ width: request.width, height: request.height, hotspots: false })
    } catch {
      throw new Error('The view could not be rendered at this size. Try a smaller snapshot.')
    }
    return request.format === 'png' ? canvas.toDataURL('image/png') : canvas.toDataURL('image/jpeg', 0.95)
  }

  function previewContext() {
    const viewer = engine.value
    let horizontalFov = 90
    if (viewer) {
      const { hfov, vfov } = viewer.camera
      const host = target.value
      const aspect = host && host.clientHeight > 0 ? Math.max(0.1, host.clientWidth / host.clientHeight) : 16 / 9
      if (hfov > 0 && hfov <= 360) horizontalFov = hfov
      else if (vfov > 0) horizontalFov = (2 * Math.atan(Math.tan((vfov * Math.PI) / 360) * aspect) * 180) / Math.PI
    }
    const max = viewer?.renderer.caps.maxTextureSize
    return {
      horizontalFov: Math.min(360, Math.max(1, horizontalFov)),
      maximumTextureEdge: Number.isInteger(max) && (max as number) >= 2048 ? (max as number) : 8192,
    }
  }

  function screenToSphere(x: number, y: number) {
    const hit = engine.value?.screenToSphere(x, y)
    if (!hit || !Number.isFinite(hit.yaw) || !Number.isFinite(hit.pitch)) return null
    return { ath: fold(hit.yaw), atv: Math.min(90, Math.max(-90, hit.pitch)) }
  }

  function sphereToScreen(ath: number, atv: number) {
    const viewer = engine.value
    if (!viewer) return null
    const point = viewer.sphereToScreen(ath, atv)
    const host = target.value
    const inside = !!host && point.x >= 0 && point.y >= 0 && point.x <= host.clientWidth && point.y <= host.clientHeight
    return { x: point.x, y: point.y, visible: point.visible && inside }
  }

  function currentViewCenter() {
    const state = engine.value?.state
    return { ath: finiteOr(state?.yaw ?? 0, 0), atv: finiteOr(state?.pitch ?? 0, 0) }
  }

  function currentLook(): Look | null {
    const state = engine.value?.state
    if (!state || status.value !== 'ready') return null
    return { yaw: state.yaw, pitch: state.pitch, fov: state.fov }
  }

  function lookAt(look: Look) {
    if (status.value === 'ready') engine.value?.view.set({ yaw: look.yaw, pitch: look.pitch, fov: look.fov })
  }

  /** The layers to show; without an engine (or in fallback) they wait for the next show. */
  function setMarkups(state: MarkupState) {
    markupState = state
    if (status.value === 'ready') markups?.set(state)
  }

  function markupIdFromPointerEvent(event: Event): string | null {
    return markups?.markupIdFromEvent(event) ?? null
  }

  function setInputLocked(locked: boolean) {
    inputLocked = locked
    if (engine.value) engine.value.controls.settings.enabled = !locked
  }

  function setAutorotate(speed: number | null) {
    const viewer = engine.value
    if (!viewer) return
    if (speed === null) viewer.setAutorotate({ enabled: false })
    else
      viewer.setAutorotate({
        enabled: true,
        waitTime: 0,
        accel: Math.max(1, Math.abs(speed)),
        speed,
        horizon: photo ? verticalOffsetOf(photo) : 0,
        toFov: null,
        zoomSlowdown: false,
      })
  }

  /** Resolves once the engine drew a frame of the picture it shows (or after `timeoutMs`). */
  function whenDrawn(timeoutMs: number): Promise<void> {
    const viewer = engine.value
    if (!viewer || status.value !== 'ready') return Promise.resolve()
    return new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, timeoutMs)
      void viewer.viewLoaded(timeoutMs).then(() =>
        viewer.onFrame(() => {
          clearTimeout(timer)
          resolve()
          return false
        }),
      )
    })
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
    pan,
    zoom,
    setViewMode,
    reset,
    capture,
    previewContext,
    screenToSphere,
    sphereToScreen,
    currentViewCenter,
    currentLook,
    lookAt,
    setInputLocked,
    setAutorotate,
    whenDrawn,
    setMarkups,
    markupIdFromPointerEvent,
  }
}

export type PanoramaStage = ReturnType<typeof usePanoramaStage>
