// The export panel of a stitched 360° video: the sizes offered, the run with its progress, and
// the saved file.
import { computed, ref, type Ref } from 'vue'
import type { VideoSession } from '../../model/types'
import { viewerFiles } from '../../commands/desktopCommands'
import type { MotionSettings, MotionTrack } from '../../video/motion'
import type { Playback } from '../../video/playback'
import {
  cancelOnPageExit,
  exportable,
  exportFileName,
  exportSizes,
  exportVideo,
  type ExportSize,
} from '../../video/videoExport'
import type { Tone } from './useVideoSnapshot'

export interface VideoExportOptions {
  session: VideoSession | null
  playback: Playback
  motion: MotionTrack | null
  motionSettings: Ref<MotionSettings>
  ready: Ref<boolean>
  closed: () => boolean
  announce: (text: string) => void
  /** The snapshot panel makes room. */
  beforeOpen: () => void
}

export function useVideoExport(options: VideoExportOptions) {
  const { session } = options
  const exportState = ref({
    open: false,
    busy: false,
    sizes: null as ExportSize[] | null,
    progress: { done: 0, total: 0 },
    secondsLeft: null as number | null,
    status: null as string | null,
    tone: 'neutral' as Tone,
    savedPath: null as string | null,
  })
  let exportAbort: AbortController | null = null
  let sizesAsked = false
  const canExport = computed(
    () =>
      exportable(session) &&
      options.ready.value &&
      !!(session?.decoding as { tracks?: unknown[] } | undefined)?.tracks?.length,
  )
  const exporting = computed(() => exportState.value.busy)

  function openExport() {
    if (!canExport.value || exportState.value.open) return
    options.beforeOpen()
    exportState.value.open = true
    exportState.value.status = null
    exportState.value.savedPath = null
    if (!sizesAsked) {
      sizesAsked = true
      exportSizes(session).then(
        (sizes) => (exportState.value.sizes = sizes),
        () => (exportState.value.sizes = []),
      )
    }
  }

  function closeExport(): boolean {
    if (exportState.value.busy) return false
    exportState.value.open = false
    return true
  }

  function toggleExport() {
    if (exportState.value.open) closeExport()
    else openExport()
  }

  function fail(message: string) {
    exportState.value.status = message
    exportState.value.tone = 'error'
  }

  async function startExport(size: ExportSize) {
    if (!session || exportState.value.busy) return
    let path: unknown
    try {
      path = await viewerFiles.chooseVideoExport(exportFileName(session.fileName))
    } catch (error) {
      return fail((error as Error)?.message || 'The export could not start.')
    }
    if (typeof path !== 'string' || !path || options.closed()) return
    options.playback.pause()
    const abort = new AbortController()
    exportAbort = abort
    const state = exportState.value
    state.busy = true
    state.status = null
    state.savedPath = null
    state.progress = { done: 0, total: 0 }
    state.secondsLeft = null
    const started = performance.now()
    let stopWatching: (() => void) | null = null
    try {
      const saved = await exportVideo({
        session,
        size,
        path,
        signal: abort.signal,
        desktop: viewerFiles,
        motion: options.motion,
        motionSettings: { ...options.motionSettings.value },
        onStarted: (id) => (stopWatching = cancelOnPageExit(id)),
        onProgress: ({ done, total }) => {
          state.progress = { done, total }
          state.secondsLeft = done >= 10 ? ((performance.now() - started) / 1000 / done) * (total - done) : null
        },
      })
      const name = saved.split(/[\\/]/).pop() ?? saved
      state.savedPath = saved
      state.status = `Saved ${name}`
      state.tone = 'success'
      options.announce(state.status)
    } catch (error) {
      if ((error as Error)?.name === 'AbortError') {
        state.status = 'The export was stopped. Nothing was saved.'
        state.tone = 'neutral'
      } else fail((error as Error)?.message || 'The video could not be exported.')
    } finally {
      ;(stopWatching as (() => void) | null)?.()
      exportAbort = null
      state.busy = false
      state.progress = { done: 0, total: 0 }
      state.secondsLeft = null
    }
  }

  async function revealExport() {
    const path = exportState.value.savedPath
    if (!path) return
    try {
      await viewerFiles.revealSnapshot(path)
    } catch (error) {
      fail((error as Error)?.message || 'The file could not be shown.')
    }
  }

  const stopExport = () => exportAbort?.abort()

  return {
    exportState,
    canExport,
    exporting,
    toggleExport,
    closeExport,
    startExport,
    stopExport,
    revealExport,
    dispose: stopExport,
  }
}
