import { defineStore } from 'pinia'
import { ref } from 'vue'
import { backend } from '../backend'
import type { AbandonedDataAudit, AbandonedDataCleanupResult, StorageAuditProgress, StorageUsage } from '../model/types'
import { newUuid } from '../shared/uuid'
import { formatBytes } from '../format/display'
import { useSettingsStore } from './settings'
import { failureText } from '../shared/failureText'

export type CleanupPhase = 'scanning' | 'review' | 'cleaning' | 'complete' | 'error'

export function progressMessage(event: StorageAuditProgress): string {
  switch (event.phase) {
    case 'refreshing-roots':
      return event.rootName ? `Checking ${event.rootName}…` : 'Checking connected folders…'
    case 'checking-cache':
      return 'Checking generated previews and edited renditions…'
    case 'cleaning':
      return 'Removing selected Lumivora data…'
    case 'completed':
      return 'Finishing storage review…'
    case 'cancelled':
      return 'Cancelling storage check…'
    default:
      return event.error || 'Checking local storage…'
  }
}

function reviewAnnouncement(audit: AbandonedDataAudit): string {
  const count = audit.candidates.length
  if (count === 0) return 'Storage check complete. No unused data was found.'
  return count === 1
    ? 'Storage check complete. 1 item is ready to review.'
    : `Storage check complete. ${count} items are ready to review.`
}

/** The device-storage section: usage figures, preview clearing and the unused-data review. */
export const useStorageStore = defineStore('device-storage', () => {
  const settings = useSettingsStore()

  const usage = ref<StorageUsage | null>(null)
  const isLoading = ref(false)
  const error = ref('')
  const isClearing = ref(false)
  const dialogOpen = ref(false)
  const phase = ref<CleanupPhase>('scanning')
  const progress = ref(0)
  const progressText = ref('')
  const scanError = ref('')
  const generation = ref<string | null>(null)
  const audit = ref<AbandonedDataAudit | null>(null)
  const cleanupResult = ref<AbandonedDataCleanupResult | null>(null)
  const liveText = ref('')

  let stopListening: (() => void) | null = null
  let started = false

  async function start() {
    if (started) return
    started = true
    try {
      const stop = await backend.subscribe('storage:audit-progress', (payload) =>
        applyProgress(payload as StorageAuditProgress),
      )
      if (started) stopListening = stop
      else stop()
    } catch (reason) {
      console.warn('[storage] subscribe', { error: String(reason) })
    }
    await loadUsage()
  }

  function stop() {
    started = false
    stopListening?.()
    stopListening = null
    if (dialogOpen.value) closeDialog(true)
  }

  async function loadUsage() {
    isLoading.value = true
    try {
      usage.value = await backend.getDeviceStorageUsage()
      error.value = ''
    } catch (reason) {
      error.value = failureText(reason, 'Device storage details could not be loaded.')
    } finally {
      isLoading.value = false
    }
  }

  async function changeLimit(bytes: number) {
    if (!(await settings.save({ cacheLimitBytes: bytes }))) return
    if (usage.value) usage.value = { ...usage.value, cacheLimitBytes: bytes }
    await loadUsage()
  }

  async function clearPreviews(confirm: (question: string) => boolean) {
    if (isClearing.value) return
    if (!confirm('Clear generated previews and edited renditions? Saved edits and original photos are not affected.'))
      return
    isClearing.value = true
    error.value = ''
    try {
      await settings.clearCache()
      await loadUsage()
      liveText.value = 'Generated previews cleared. Saved edits and original photos were kept.'
    } catch (reason) {
      error.value = failureText(reason, 'Generated previews could not be cleared.')
    } finally {
      isClearing.value = false
    }
  }

  function isCurrent(scan: string) {
    return dialogOpen.value && generation.value === scan
  }

  function openScan() {
    dialogOpen.value = true
    void startScan()
  }

  async function startScan() {
    const scan = newUuid()
    generation.value = scan
    audit.value = null
    cleanupResult.value = null
    scanError.value = ''
    phase.value = 'scanning'
    progress.value = 0
    progressText.value = 'Preparing connected folders…'
    try {
      const answer = await backend.scanAbandonedData({ generation: scan })
      if (!isCurrent(scan)) return
      audit.value = answer
      progress.value = 1
      phase.value = 'review'
      liveText.value = reviewAnnouncement(answer)
      void loadUsage()
    } catch (reason) {
      if (!isCurrent(scan)) return
      phase.value = 'error'
      scanError.value = failureText(reason, 'Lumivora could not finish checking local storage.')
      liveText.value = scanError.value
    }
  }

  function applyProgress(event: StorageAuditProgress) {
    if (!dialogOpen.value || !event || event.generation !== generation.value) return
    if (typeof event.progress === 'number' && Number.isFinite(event.progress)) {
      progress.value = Math.min(1, Math.max(0, event.progress))
    }
    progressText.value = progressMessage(event)
  }

  /** Cancel, close and done; refused while a clean-up runs unless the section itself ends. */
  function closeDialog(force = false): boolean {
    if (!force && dialogOpen.value && phase.value === 'cleaning') return false
    const running = dialogOpen.value && phase.value === 'scanning' ? generation.value : null
    dialogOpen.value = false
    generation.value = null
    audit.value = null
    cleanupResult.value = null
    if (running) {
      backend.cancelAbandonedDataScan(running).catch(() => {})
      liveText.value = 'Storage check cancelled. Nothing was removed.'
    }
    return true
  }

  async function cleanup(candidateIds: string[]) {
    const reviewed = audit.value
    if (!reviewed || candidateIds.length === 0 || phase.value === 'cleaning') return
    phase.value = 'cleaning'
    progress.value = 0
    progressText.value = 'Preparing selected Lumivora data…'
    try {
      const result = await backend.cleanupAbandonedData({ auditId: reviewed.auditId, candidateIds })
      cleanupResult.value = result
      usage.value = result.usage
      settings.setCacheStats({
        bytesUsed: result.usage.cacheBytes,
        limitBytes: result.usage.cacheLimitBytes,
        thumbnailCount: result.usage.cacheFileCount,
      })
      progress.value = 1
      phase.value = 'complete'
      liveText.value = `Cleanup complete. ${formatBytes(result.bytesFreed)} freed.`
    } catch (reason) {
      phase.value = 'error'
      scanError.value = failureText(reason, 'The selected Lumivora data could not be removed.')
      liveText.value = scanError.value
    }
  }

  return {
    usage,
    isLoading,
    error,
    isClearing,
    dialogOpen,
    phase,
    progress,
    progressMessage: progressText,
    scanError,
    generation,
    audit,
    cleanupResult,
    liveText,
    start,
    stop,
    loadUsage,
    changeLimit,
    clearPreviews,
    openScan,
    startScan,
    closeDialog,
    cleanup,
  }
})
