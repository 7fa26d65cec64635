// What the stage asks of the engine's view: the view modes' motion, panning, zooming and
// resetting, the look kept across shows, screen and sphere points, autorotation, snapshots and
// the field of view previews are made for.
import type { Ref, ShallowRef } from 'vue'
import type { Viewer } from '../../engine'
import type { PhotoRecord } from '../../model/types'
import type { StageStatus } from './panoramaStage'
import { openingFov, verticalOffsetOf, viewModeSettings, type ViewModeId } from './photoScene'
import { SNAPSHOT_NOT_READY, snapshotLimitError, type SnapshotRequest } from './snapshotLimits'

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

/** The field of view and the largest texture edge the previews are made for. */
function previewContextOf(viewer: Viewer | null, host: HTMLElement | null) {
  let horizontalFov = 90
  if (viewer) {
    const { hfov, vfov } = viewer.camera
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

export interface StageViewHost {
  engine: ShallowRef<Viewer | null>
  target: Ref<HTMLElement | null>
  status: Ref<StageStatus>
  photo: () => PhotoRecord | null
  viewMode: () => ViewModeId
  /** The latest show, which a snapshot waits for. */
  lastShow: () => Promise<boolean>
}

export function useStageView(host: StageViewHost) {
  const { engine, target, status } = host

  function applyViewMode(id: ViewModeId, animate: boolean) {
    const viewer = engine.value
    const photo = host.photo()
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

  function reset(current: PhotoRecord | null = host.photo()) {
    const viewer = engine.value
    if (!viewer || !current) return
    const reduced = prefersReducedMotion()
    if (current.kind === 'sphere360') {
      applyViewMode(host.viewMode(), true)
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
    await host.lastShow().catch(() => false)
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
        horizon: host.photo() ? verticalOffsetOf(host.photo()!) : 0,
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

  return {
    applyViewMode,
    reset,
    pan,
    zoom,
    capture,
    previewContext: () => previewContextOf(engine.value, target.value),
    screenToSphere,
    sphereToScreen,
    currentViewCenter,
    currentLook,
    lookAt,
    setAutorotate,
    whenDrawn,
  }
}
