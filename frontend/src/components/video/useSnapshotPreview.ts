// The snapshot panel's small preview of the whole sphere, drawn again when the frame, the view's
// direction or the panel's choices change, with the view marked on it.
import { watch, type Ref } from 'vue'
import type { Viewer } from '../../engine'
import { makeSpherePicture } from '../../video/sphereSnapshot'

const yawApart = (a: number, b: number) => Math.abs(((((a - b + 180) % 360) + 360) % 360) - 180)

/** Where the view lies on a preview of the sphere centred on `centre`, as fractions of it. */
function previewViewOf(v: Viewer, centre: number) {
  const camera = v.stageCamera()
  const x = (((0.5 + (v.state.yaw - centre) / 360) % 1) + 1) % 1
  return {
    x,
    y: 0.5 + v.state.pitch / 180,
    width: Math.min(1, camera.hfov / 360),
    height: Math.min(1, camera.vfov / 180),
  }
}

/** The parts of the snapshot panel's state the preview reads and writes. */
export interface PreviewedSnapshot {
  open: boolean
  mode: 'sphere' | 'flat'
  facing: boolean
  previewUrl: string | null
  previewView: { x: number; y: number; width: number; height: number } | null
}

export function useSnapshotPreview(
  viewer: Ref<Viewer | null>,
  snapshot: Ref<PreviewedSnapshot>,
  shownTime: Ref<number>,
  settledFrame: (still: () => boolean) => Promise<boolean>,
) {
  let previewCentre = 0
  let previewGeneration = 0
  let previewTimer: ReturnType<typeof setTimeout> | null = null

  function stopPreview() {
    if (previewTimer) clearTimeout(previewTimer)
    previewTimer = null
  }

  function markPreviewView() {
    const v = viewer.value
    if (!v || !snapshot.value.previewUrl) return (snapshot.value.previewView = null)
    snapshot.value.previewView = previewViewOf(v, previewCentre)
  }

  function schedulePreview(delay: number) {
    if (!snapshot.value.open || snapshot.value.mode !== 'sphere') return
    if (previewTimer) clearTimeout(previewTimer)
    const generation = ++previewGeneration
    previewTimer = setTimeout(async () => {
      previewTimer = null
      const current = () => generation === previewGeneration && snapshot.value.open
      if (!(await settledFrame(current))) {
        if (current()) schedulePreview(250)
        return
      }
      const v = viewer.value
      if (!v) return
      try {
        const centre = snapshot.value.facing ? v.state.yaw : 0
        const picture = makeSpherePicture(v, { width: 640, height: 320, centreYaw: centre })
        if (!current()) return
        snapshot.value.previewUrl = picture.toDataURL('image/jpeg', 0.82)
        previewCentre = centre
        markPreviewView()
      } catch (error) {
        console.warn(
          '[video] snapshot preview ' + JSON.stringify({ error: String((error as Error)?.message ?? error) }),
        )
      }
    }, delay)
  }

  function onViewChanged() {
    if (!snapshot.value.open) return
    markPreviewView()
    const v = viewer.value
    if (!v || !snapshot.value.facing) return
    if (yawApart(v.state.yaw, previewCentre) > 0.5) schedulePreview(250)
  }

  watch(
    () => [snapshot.value.mode, snapshot.value.facing],
    () => schedulePreview(0),
  )
  watch(shownTime, () => schedulePreview(180))

  return { schedulePreview, stopPreview, onViewChanged }
}
