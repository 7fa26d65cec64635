// The snapshot panel of a 360° video: a live preview of the sphere, and saving the frame as a
// 360° photo or as the flat view, once the frame has settled.
import { computed, ref, watch, type Ref } from 'vue'
import { viewerFiles } from '../../commands/desktopCommands'
import type { VideoSession } from '../../model/types'
import type { Viewer } from '../../engine'
import type { LensDecoder } from '../../video/lensDecoder'
import type { Playback } from '../../video/playback'
import { insertPanoramaXmp, makeSpherePicture, snapshotFileName, sphereSize } from '../../video/sphereSnapshot'
import { formatClockHundredths, frameText as frameLabel } from '../../video/timecode'

export type Tone = 'neutral' | 'success' | 'error'

export interface VideoSnapshotOptions {
  session: VideoSession | null
  playback: Playback
  viewer: Ref<Viewer | null>
  stage: Ref<HTMLElement | null>
  title: () => string
  shownTime: Ref<number>
  duration: Ref<number>
  scrubbing: Ref<boolean>
  elements: () => HTMLVideoElement[]
  decoder: () => LensDecoder | null
  closed: () => boolean
  /** The export panel makes room. */
  beforeOpen: () => void
}

const failureText = (error: unknown, fallback: string) => {
  const message = (error as Error)?.message
  if (!message || message.startsWith('[')) {
    console.warn('[video] snapshot ' + JSON.stringify({ error: String(message ?? error) }))
    return fallback
  }
  return message
}

function folderOf(path: string): string | null {
  const parts = path.split(/[\\/]/).filter(Boolean)
  return parts.length > 1 ? parts[parts.length - 2] : null
}

async function blobDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(new Error('The photo could not be read.'))
    reader.readAsDataURL(blob)
  })
}

const yawApart = (a: number, b: number) => Math.abs(((((a - b + 180) % 360) + 360) % 360) - 180)

export function useVideoSnapshot(options: VideoSnapshotOptions) {
  const { playback, viewer } = options
  const snapshot = ref({
    open: false,
    busy: false,
    status: null as { message: string; tone: Tone } | null,
    savedPath: null as string | null,
    mode: 'sphere' as 'sphere' | 'flat',
    facing: true,
    viewport: { width: 1920, height: 1080 },
    previewUrl: null as string | null,
    previewView: null as { x: number; y: number; width: number; height: number } | null,
  })
  let previewCentre = 0
  let previewGeneration = 0
  let previewTimer: ReturnType<typeof setTimeout> | null = null
  const fullSphere = computed(() => sphereSize(options.session as never))
  const frameRate = computed(() => {
    const rate = options.session?.frameRate
    return rate && rate > 0 ? rate : null
  })
  const timeText = computed(() => formatClockHundredths(options.shownTime.value))
  const frameText = computed(() => {
    const rate = frameRate.value
    if (!rate) return null
    return options.duration.value > 0 ? frameLabel(options.shownTime.value, options.duration.value, rate) : null
  })

  /** Nothing is loading: no scrub, no wait, no seeking element, the decoder caught up. */
  function frameSettled(): boolean {
    if (options.scrubbing.value || playback.waiting.value) return false
    if (options.elements().some((e) => e.seeking || e.readyState < 2)) return false
    const decoder = options.decoder()
    return decoder ? decoder.caughtUp() : true
  }

  /** Resolves after two frames in a row with nothing loading; false after 10 s or when `still()` turns false. */
  function settledFrame(still: () => boolean = () => true): Promise<boolean> {
    return new Promise((resolve) => {
      const start = performance.now()
      let calm = 0
      const tick = () => {
        if (options.closed() || !still()) return resolve(false)
        calm = frameSettled() ? calm + 1 : 0
        if (calm >= 2) return resolve(true)
        if (performance.now() - start > 10000) return resolve(false)
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })
  }

  function openSnapshot() {
    if (snapshot.value.open || !viewer.value) return
    options.beforeOpen()
    playback.pause()
    const box = options.stage.value?.getBoundingClientRect()
    const ratio = window.devicePixelRatio || 1
    snapshot.value.viewport =
      box?.width && box.height
        ? { width: Math.max(50, Math.round(box.width * ratio)), height: Math.max(50, Math.round(box.height * ratio)) }
        : { width: 1920, height: 1080 }
    snapshot.value.status = null
    snapshot.value.savedPath = null
    snapshot.value.open = true
    schedulePreview(0)
  }

  function stopPreview() {
    if (previewTimer) clearTimeout(previewTimer)
    previewTimer = null
  }

  function closeSnapshot(): boolean {
    if (snapshot.value.busy) return false
    snapshot.value.open = false
    stopPreview()
    snapshot.value.previewUrl = null
    snapshot.value.previewView = null
    return true
  }

  function markPreviewView() {
    const v = viewer.value
    if (!v || !snapshot.value.previewUrl) return (snapshot.value.previewView = null)
    const camera = v.stageCamera()
    const x = (((0.5 + (v.state.yaw - previewCentre) / 360) % 1) + 1) % 1
    snapshot.value.previewView = {
      x,
      y: 0.5 + v.state.pitch / 180,
      width: Math.min(1, camera.hfov / 360),
      height: Math.min(1, camera.vfov / 180),
    }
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
  watch(options.shownTime, () => schedulePreview(180))

  async function saveSnapshotFile(dataUrl: string, format: 'jpeg' | 'png', suffix: string, at: number) {
    const saved = await viewerFiles.saveSnapshot({
      dataUrl,
      suggestedFileName: snapshotFileName(options.title(), at, suffix, format),
      format,
    })
    if (typeof saved === 'string' && saved) {
      snapshot.value.savedPath = saved
      const folder = folderOf(saved)
      snapshot.value.status = { message: folder ? `Saved in ${folder}` : 'Saved', tone: 'success' }
    } else snapshot.value.status = { message: 'Save cancelled.', tone: 'neutral' }
  }

  /** One save of the snapshot panel: waits for a settled frame, makes the picture, asks where to save it. */
  async function runSnapshot(
    working: string,
    fallback: string,
    make: (v: Viewer) => Promise<{ dataUrl: string; format: 'jpeg' | 'png'; suffix: string; asking: string }>,
  ) {
    const v = viewer.value
    if (snapshot.value.busy || !v) return
    snapshot.value.busy = true
    snapshot.value.status = { message: working, tone: 'neutral' }
    try {
      if (!(await settledFrame())) throw new Error('The frame is still loading. Try again in a moment.')
      const at = playback.currentTime.value
      const made = await make(v)
      snapshot.value.status = { message: made.asking, tone: 'neutral' }
      await saveSnapshotFile(made.dataUrl, made.format, made.suffix, at)
    } catch (error) {
      snapshot.value.status = { message: failureText(error, fallback), tone: 'error' }
    } finally {
      snapshot.value.busy = false
    }
  }

  function saveSphere(size: { width: number; height: number }) {
    return runSnapshot('Making the 360° photo…', 'The 360° photo could not be made. Try a smaller size.', async (v) => {
      const { yaw, pitch } = v.state
      const hfov = v.stageCamera().hfov
      const facing = snapshot.value.facing
      const picture = makeSpherePicture(v, { ...size, centreYaw: facing ? yaw : 0 })
      const blob = await new Promise<Blob | null>((resolve) => picture.toBlob(resolve, 'image/jpeg', 0.92))
      if (!blob) throw new Error('The photo could not be made at this size. Try a smaller size.')
      const tagged = insertPanoramaXmp(new Uint8Array(await blob.arrayBuffer()), {
        ...size,
        pitch: facing ? -pitch : 0,
        horizontalFov: facing ? Math.min(120, Math.max(30, hfov)) : 100,
      })
      const dataUrl = await blobDataUrl(new Blob([tagged as BlobPart], { type: 'image/jpeg' }))
      return { dataUrl, format: 'jpeg', suffix: ' 360', asking: 'Choose where to save the 360° photo…' }
    })
  }

  function saveFlat(request: { width: number; height: number; format: 'jpeg' | 'png' }) {
    return runSnapshot('Rendering the view…', 'The photo could not be saved.', async (v) => {
      let dataUrl: string
      try {
        const picture = v.screenshot({ width: request.width, height: request.height, hotspots: false })
        dataUrl = request.format === 'png' ? picture.toDataURL('image/png') : picture.toDataURL('image/jpeg', 0.95)
      } catch (error) {
        throw new Error(
          (error as Error)?.message || 'The view could not be rendered at this size. Try a smaller photo.',
        )
      }
      return { dataUrl, format: request.format, suffix: '', asking: 'Choose where to save the photo…' }
    })
  }

  async function revealSnapshot() {
    const path = snapshot.value.savedPath
    if (!path) return
    try {
      await viewerFiles.revealSnapshot(path)
    } catch {
      snapshot.value.savedPath = null
      snapshot.value.status = { message: 'The saved photo could not be shown. It may have been moved.', tone: 'error' }
    }
  }

  function toggleSnapshot() {
    if (snapshot.value.open) closeSnapshot()
    else openSnapshot()
  }

  return {
    snapshot,
    fullSphere,
    timeText,
    frameText,
    closeSnapshot,
    toggleSnapshot,
    onViewChanged,
    saveSphere,
    saveFlat,
    revealSnapshot,
    dispose: stopPreview,
  }
}
