import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { backend } from '../backend'
import { failureText } from '../shared/failureText'

export type BatchExportStatus = 'queued' | 'running' | 'completed' | 'completed-with-errors' | 'cancelled'
export type BatchExportItemStatus = 'queued' | 'rendering' | 'copying' | 'completed' | 'failed' | 'cancelled'

export interface PhotoBatchExportItem {
  photoId: string
  fileName: string
  status: BatchExportItemStatus
  progress: number
  outputFileName?: string
  error?: string
}

export interface PhotoBatchExportJob {
  id: string
  status: BatchExportStatus
  destinationName: string
  format: 'jpeg' | 'png'
  total: number
  completed: number
  failed: number
  cancelled: number
  overallProgress: number
  currentPhotoId?: string | null
  items: PhotoBatchExportItem[]
  createdAt: string
  updatedAt: string
}

const ACTIVE_ITEMS = new Set<BatchExportItemStatus>(['queued', 'rendering', 'copying'])

export const isActiveJob = (job: PhotoBatchExportJob | null) => job?.status === 'queued' || job?.status === 'running'
export const isActiveItem = (item: PhotoBatchExportItem) => ACTIVE_ITEMS.has(item.status)

/** A 0..1 fraction as a whole percent. */
export const percentOf = (fraction: number) => Math.round(Math.min(1, Math.max(0, fraction || 0)) * 100)

const photos = (n: number, one: string, many: string) => (n === 1 ? one : many)

/** What the live region says about a job that changed. */
export function jobAnnouncement(job: PhotoBatchExportJob): string {
  switch (job.status) {
    case 'completed':
      return `${job.completed} ${photos(job.completed, 'photo', 'photos')} exported.`
    case 'completed-with-errors':
      return `Batch export finished. ${job.completed} exported and ${job.failed} failed.`
    case 'cancelled':
      return `Batch export cancelled. ${job.completed} ${photos(job.completed, 'photo was', 'photos were')} exported.`
    default:
      return `Exporting ${Math.min(job.completed + 1, job.total)} of ${job.total} photos, ${percentOf(job.overallProgress)} percent.`
  }
}

/** The page's mirror of the one native batch export job. */
export const useBatchExportStore = defineStore('batch-export', () => {
  const job = ref<PhotoBatchExportJob | null>(null)
  const isDialogOpen = ref(false)
  const isStarting = ref(false)
  const isCancelling = ref(false)
  const error = ref<string | null>(null)
  const announcement = ref('')
  const dismissedJobId = ref<string | null>(null)
  let initialized: Promise<void> | null = null
  let unsubscribe: (() => void) | null = null

  const isActive = computed(() => isActiveJob(job.value))
  const activePhotoIds = computed(
    () => new Set((job.value?.items ?? []).filter(isActiveItem).map((item) => item.photoId)),
  )
  const isLauncherVisible = computed(
    () => job.value !== null && !isDialogOpen.value && (isActive.value || job.value.id !== dismissedJobId.value),
  )

  function apply(next: PhotoBatchExportJob, announce: boolean) {
    const held = job.value
    if (held && held.id === next.id) {
      const a = Date.parse(next.updatedAt)
      const b = Date.parse(held.updatedAt)
      if (Number.isFinite(a) && Number.isFinite(b) && a < b) return
    }
    job.value = next
    if (announce) announcement.value = jobAnnouncement(next)
  }

  function initialize(): Promise<void> {
    initialized ??= (async () => {
      try {
        unsubscribe = await backend.subscribe('photo:batch-export-progress', (payload) =>
          apply(payload as PhotoBatchExportJob, true),
        )
        const current = (await backend.getPhotoBatchExport()) as PhotoBatchExportJob | null
        if (current) apply(current, false)
      } catch (reason) {
        error.value = failureText(reason, 'Batch export status could not be loaded.')
      }
    })()
    return initialized
  }

  async function start(photoIds: string[], format: 'jpeg' | 'png' = 'jpeg'): Promise<boolean> {
    if (photoIds.length === 0 || isStarting.value || isActive.value) return false
    isStarting.value = true
    error.value = null
    try {
      const answer = (await backend.startPhotoBatchExport({ photoIds, format })) as PhotoBatchExportJob | null
      if (!answer) {
        announcement.value = 'Batch export cancelled. No photos were exported.'
        return false
      }
      dismissedJobId.value = null
      apply(answer, false)
      isDialogOpen.value = true
      announcement.value = `Batch export started for ${answer.total} ${photos(answer.total, 'photo', 'photos')}.`
      return true
    } catch (reason) {
      error.value = failureText(reason, 'The batch export could not start.')
      announcement.value = error.value
      throw reason
    } finally {
      isStarting.value = false
    }
  }

  async function cancel() {
    const held = job.value
    if (!held || !isActiveJob(held) || isCancelling.value) return
    isCancelling.value = true
    try {
      apply((await backend.cancelPhotoBatchExport(held.id)) as PhotoBatchExportJob, false)
    } catch (reason) {
      error.value = failureText(reason, 'The batch export could not be cancelled.')
      announcement.value = error.value
      throw reason
    } finally {
      isCancelling.value = false
    }
  }

  function openDialog() {
    if (job.value) isDialogOpen.value = true
  }

  function minimize() {
    isDialogOpen.value = false
  }

  function dismiss() {
    if (job.value && !isActive.value) dismissedJobId.value = job.value.id
    isDialogOpen.value = false
  }

  function dispose() {
    unsubscribe?.()
    unsubscribe = null
    initialized = null
  }

  return {
    job,
    isDialogOpen,
    isStarting,
    isCancelling,
    error,
    announcement,
    dismissedJobId,
    isActive,
    activePhotoIds,
    isLauncherVisible,
    initialize,
    start,
    cancel,
    openDialog,
    minimize,
    dismiss,
    dispose,
  }
})
