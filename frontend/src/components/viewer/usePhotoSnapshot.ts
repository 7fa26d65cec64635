// The snapshot of a 360° photo's current view: rendered by the stage, saved where the user says.
import { ref, type Ref } from 'vue'
import { failureText } from '../../shared/failureText'
import { viewerFiles } from '../../commands/desktopCommands'
import type { PhotoRecord } from '../../model/types'
import type { ViewModeId } from '../stage/photoScene'
import type ViewerStage from '../stage/ViewerStage.vue'
import { snapshotFileName } from './photoDetails'

export type Tone = 'neutral' | 'success' | 'error'

export interface PhotoSnapshotOptions {
  photo: Ref<PhotoRecord | null>
  stage: Ref<InstanceType<typeof ViewerStage> | null>
  viewMode: Ref<ViewModeId>
  /** The snapshot can be taken now (a full 360° photo, nothing else at work). */
  allowed: () => boolean
  /** The panel takes the place of the information drawer. */
  beforeOpen: () => void
}

export function usePhotoSnapshot(options: PhotoSnapshotOptions) {
  const snapshotOpen = ref(false)
  const snapshotBusy = ref(false)
  const snapshotStatus = ref<{ message: string; tone: Tone } | null>(null)
  const snapshotInitial = ref({ width: 1920, height: 1080 })

  function openSnapshot() {
    if (!options.allowed()) return
    snapshotInitial.value = options.stage.value?.viewportSize() ?? { width: 1920, height: 1080 }
    snapshotStatus.value = null
    options.beforeOpen()
    snapshotOpen.value = true
  }

  async function captureSnapshot(request: { width: number; height: number; format: 'jpeg' | 'png' }) {
    const photo = options.photo.value
    const stage = options.stage.value
    if (snapshotBusy.value || !photo || !stage) return
    snapshotBusy.value = true
    snapshotStatus.value = { message: 'Rendering the current view…', tone: 'neutral' }
    try {
      const dataUrl = await stage.capture(request)
      snapshotStatus.value = { message: 'Choose where to save the snapshot…', tone: 'neutral' }
      const saved = await viewerFiles.saveSnapshot({
        dataUrl,
        suggestedFileName: snapshotFileName(photo.fileName, options.viewMode.value, request.format),
        format: request.format,
      })
      snapshotStatus.value = saved
        ? { message: 'Snapshot saved successfully.', tone: 'success' }
        : { message: 'Save cancelled. Your view is unchanged.', tone: 'neutral' }
    } catch (reason) {
      snapshotStatus.value = {
        message: failureText(reason, 'The snapshot could not be saved.'),
        tone: 'error',
      }
    } finally {
      snapshotBusy.value = false
    }
  }

  /** Closes the panel unless a save is under way. */
  function closeSnapshot() {
    if (!snapshotBusy.value) snapshotOpen.value = false
  }

  return { snapshotOpen, snapshotBusy, snapshotStatus, snapshotInitial, openSnapshot, captureSnapshot, closeSnapshot }
}
