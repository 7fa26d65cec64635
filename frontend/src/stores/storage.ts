import { defineStore } from 'pinia'
import { ref } from 'vue'
import { backend } from '../backend'
import type { StorageAuditProgress, StorageUsage } from '../model/types'
import { useSettingsStore } from './settings'
import { useStorageCleanup } from './useStorageCleanup'
import { failureText } from '../shared/failureText'

export type { CleanupPhase } from './useStorageCleanup'

/** The device-storage section: usage figures, preview clearing and the unused-data review. */
export const useStorageStore = defineStore('device-storage', () => {
  const settings = useSettingsStore()

  const usage = ref<StorageUsage | null>(null)
  const isLoading = ref(false)
  const error = ref('')
  const isClearing = ref(false)
  const liveText = ref('')
  const cleanup = useStorageCleanup({ settings, usage, liveText, loadUsage })
  const { dialogOpen, applyProgress, closeDialog } = cleanup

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

  return {
    usage,
    isLoading,
    error,
    isClearing,
    dialogOpen,
    phase: cleanup.phase,
    progress: cleanup.progress,
    progressMessage: cleanup.progressMessage,
    scanError: cleanup.scanError,
    generation: cleanup.generation,
    audit: cleanup.audit,
    cleanupResult: cleanup.cleanupResult,
    liveText,
    start,
    stop,
    loadUsage,
    changeLimit,
    clearPreviews,
    openScan: cleanup.openScan,
    startScan: cleanup.startScan,
    closeDialog,
    cleanup: cleanup.cleanup,
  }
})
