// The unused-data review of the device-storage section: a scan of the connected folders and the
// cache for data nothing uses any more, its progress, and the clean-up of what the user picked.
import { ref, type Ref } from 'vue'
import { backend } from '../backend'
import { formatBytes } from '../format/display'
import type { AbandonedDataAudit, AbandonedDataCleanupResult, StorageAuditProgress, StorageUsage } from '../model/types'
import { failureText } from '../shared/failureText'
import { newUuid } from '../shared/uuid'
import type { useSettingsStore } from './settings'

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

export interface StorageCleanupHost {
  settings: ReturnType<typeof useSettingsStore>
  usage: Ref<StorageUsage | null>
  /** What the section announces to screen readers. */
  liveText: Ref<string>
  loadUsage: () => Promise<void>
}

export function useStorageCleanup({ settings, usage, liveText, loadUsage }: StorageCleanupHost) {
  const dialogOpen = ref(false)
  const phase = ref<CleanupPhase>('scanning')
  const progress = ref(0)
  const progressText = ref('')
  const scanError = ref('')
  const generation = ref<string | null>(null)
  const audit = ref<AbandonedDataAudit | null>(null)
  const cleanupResult = ref<AbandonedDataCleanupResult | null>(null)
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
    dialogOpen,
    phase,
    progress,
    progressMessage: progressText,
    scanError,
    generation,
    audit,
    cleanupResult,
    openScan,
    startScan,
    applyProgress,
    closeDialog,
    cleanup,
  }
}
