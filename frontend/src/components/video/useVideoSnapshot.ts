// The snapshot panel of a 360° video: a live preview of the sphere, and saving the frame as a
// 360° photo or as the flat view, once the frame has settled.
import { computed, ref, type Ref } from 'vue'
import { viewerFiles } from '../../commands/desktopCommands'
import type { VideoSession } from '../../model/types'
import type { Viewer } from '../../engine'
import type { LensDecoder } from '../../video/lensDecoder'
import type { Playback } from '../../video/playback'
import { insertPanoramaXmp, makeSpherePicture, snapshotFileName, sphereSize } from '../../video/sphereSnapshot'
import { useSnapshotPreview } from './useSnapshotPreview'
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

/** Nothing is loading: no scrub, no wait, no seeking element, the decoder caught up. */
function frameSettled(options: VideoSnapshotOptions): boolean {
  if (options.scrubbing.value || options.playback.waiting.value) return false
  if (options.elements().some((e) => e.seeking || e.readyState < 2)) return false
  const decoder = options.decoder()
  return decoder ? decoder.caughtUp() : true
}

/** Resolves after two frames in a row with nothing loading; false after 10 s or when `still()` turns false. */
function settledFrame(options: VideoSnapshotOptions, still: () => boolean = () => true): Promise<boolean> {
  return new Promise((resolve) => {
    const start = performance.now()
    let calm = 0
    const tick = () => {
      if (options.closed() || !still()) return resolve(false)
      calm = frameSettled(options) ? calm + 1 : 0
      if (calm >= 2) return resolve(true)
      if (performance.now() - start > 10000) return resolve(false)
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
}

/** The stage's size in device pixels, the flat snapshot's first size. */
function viewportOf(stage: HTMLElement | null): { width: number; height: number } {
  const box = stage?.getBoundingClientRect()
  const ratio = window.devicePixelRatio || 1
  return box?.width && box.height
    ? { width: Math.max(50, Math.round(box.width * ratio)), height: Math.max(50, Math.round(box.height * ratio)) }
    : { width: 1920, height: 1080 }
}

/** The sphere as a 360° JPEG photo tagged with its view (`facing`: centred on it). */
async function spherePhoto(v: Viewer, size: { width: number; height: number }, facing: boolean): Promise<string> {
  const { yaw, pitch } = v.state
  const hfov = v.stageCamera().hfov
  const picture = makeSpherePicture(v, { ...size, centreYaw: facing ? yaw : 0 })
  const blob = await new Promise<Blob | null>((resolve) => picture.toBlob(resolve, 'image/jpeg', 0.92))
  if (!blob) throw new Error('The photo could not be made at this size. Try a smaller size.')
  const tagged = insertPanoramaXmp(new Uint8Array(await blob.arrayBuffer()), {
    ...size,
    pitch: facing ? -pitch : 0,
    horizontalFov: facing ? Math.min(120, Math.max(30, hfov)) : 100,
  })
  return blobDataUrl(new Blob([tagged as BlobPart], { type: 'image/jpeg' }))
}

/** The flat view rendered at the size asked for. */
function flatPhoto(v: Viewer, request: { width: number; height: number; format: 'jpeg' | 'png' }): string {
  try {
    const picture = v.screenshot({ width: request.width, height: request.height, hotspots: false })
    return request.format === 'png' ? picture.toDataURL('image/png') : picture.toDataURL('image/jpeg', 0.95)
  } catch (error) {
    throw new Error((error as Error)?.message || 'The view could not be rendered at this size. Try a smaller photo.')
  }
}

/** The snapshot's figures: the full sphere's size and the time and frame shown. */
function snapshotFigures(options: VideoSnapshotOptions) {
  const frameRate = computed(() => {
    const rate = options.session?.frameRate
    return rate && rate > 0 ? rate : null
  })
  return {
    fullSphere: computed(() => sphereSize(options.session as never)),
    timeText: computed(() => formatClockHundredths(options.shownTime.value)),
    frameText: computed(() => {
      const rate = frameRate.value
      if (!rate) return null
      return options.duration.value > 0 ? frameLabel(options.shownTime.value, options.duration.value, rate) : null
    }),
  }
}

/** What the panel says after the save dialog: where the photo went, or that it was cancelled. */
function savedStatus(saved: unknown): { message: string; tone: Tone } {
  if (typeof saved !== 'string' || !saved) return { message: 'Save cancelled.', tone: 'neutral' }
  const folder = folderOf(saved)
  return { message: folder ? `Saved in ${folder}` : 'Saved', tone: 'success' }
}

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
  const preview = useSnapshotPreview(viewer, snapshot, options.shownTime, (still) => settledFrame(options, still))
  const { schedulePreview, stopPreview, onViewChanged } = preview
  function openSnapshot() {
    if (snapshot.value.open || !viewer.value) return
    options.beforeOpen()
    playback.pause()
    snapshot.value.viewport = viewportOf(options.stage.value)
    snapshot.value.status = null
    snapshot.value.savedPath = null
    snapshot.value.open = true
    schedulePreview(0)
  }

  function closeSnapshot(): boolean {
    if (snapshot.value.busy) return false
    snapshot.value.open = false
    stopPreview()
    snapshot.value.previewUrl = null
    snapshot.value.previewView = null
    return true
  }

  async function saveSnapshotFile(dataUrl: string, format: 'jpeg' | 'png', suffix: string, at: number) {
    const saved = await viewerFiles.saveSnapshot({
      dataUrl,
      suggestedFileName: snapshotFileName(options.title(), at, suffix, format),
      format,
    })
    if (typeof saved === 'string' && saved) snapshot.value.savedPath = saved
    snapshot.value.status = savedStatus(saved)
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
      if (!(await settledFrame(options))) throw new Error('The frame is still loading. Try again in a moment.')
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
      const dataUrl = await spherePhoto(v, size, snapshot.value.facing)
      return { dataUrl, format: 'jpeg', suffix: ' 360', asking: 'Choose where to save the 360° photo…' }
    })
  }

  function saveFlat(request: { width: number; height: number; format: 'jpeg' | 'png' }) {
    return runSnapshot('Rendering the view…', 'The photo could not be saved.', async (v) => {
      const dataUrl = flatPhoto(v, request)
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
    ...snapshotFigures(options),
    closeSnapshot,
    toggleSnapshot,
    onViewChanged,
    saveSphere,
    saveFlat,
    revealSnapshot,
    dispose: stopPreview,
  }
}
