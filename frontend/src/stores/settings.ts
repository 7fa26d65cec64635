import { defineStore } from 'pinia'
import { computed, ref, toRef } from 'vue'
import { backend } from '../backend'
import type { AppSettings, AppSettingsPatch, CacheStats, PlatformCapabilities, UpdateStatus } from '../backend/types'
import { createThemeController, normalizeTheme, readStoredThemePreference } from '../app/theme'

const DEFAULT_CACHE_LIMIT = 2147483648

// Shown until the native side answers; a browser tab never gets more.
const PLACEHOLDER_CAPABILITIES: PlatformCapabilities = {
  platform: 'browser',
  architecture: 'unknown',
  minimumOs: 'Desktop',
  photoEditEngine: 'Lumivora image engine',
  photoEditEngineVersion: 'unknown',
  heic: { available: false, heifContainerAvailable: false, hevcDecoderAvailable: false },
  quickRemoveBackend: 'Unavailable',
  updateChannel: 'direct-beta',
  updateDeliveryMode: 'unavailable',
  fileManagerLabel: 'Show in folder',
  primaryModifierLabel: 'Ctrl',
  usesNativeWindowChrome: false,
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback
}

function normalized(settings: AppSettings): AppSettings {
  return { ...settings, theme: normalizeTheme(settings.theme) }
}

export const useSettingsStore = defineStore('settings', () => {
  const settings = ref<AppSettings>({
    theme: readStoredThemePreference(),
    cacheLimitBytes: DEFAULT_CACHE_LIMIT,
    checkForUpdatesAutomatically: true,
  })
  const cache = ref<CacheStats>({ bytesUsed: 0, limitBytes: DEFAULT_CACHE_LIMIT, thumbnailCount: 0 })
  const capabilities = ref<PlatformCapabilities>(PLACEHOLDER_CAPABILITIES)
  const update = ref<UpdateStatus>({
    channel: 'direct-beta',
    currentVersion: '0.2.0',
    state: 'idle',
    deliveryMode: 'unavailable',
  })
  const isLoading = ref(true)
  const error = ref<string | null>(null)
  const announcement = ref('')

  const theme = createThemeController(toRef(() => settings.value.theme))
  const resolvedTheme = theme.resolved

  const hasPendingUpdate = computed(() => {
    const available = update.value.availableVersion
    const pending = update.value.state === 'available' || update.value.state === 'downloaded'
    return pending && !!available && available !== settings.value.skippedVersion
  })

  let subscribed = false

  async function syncWindowTheme(failure: string) {
    try {
      await backend.setWindowTheme(settings.value.theme)
    } catch {
      error.value = failure
    }
  }

  async function initialize() {
    theme.start()
    error.value = null
    try {
      if (!subscribed) {
        subscribed = true
        await backend.subscribe('updater:changed', (payload) => {
          update.value = payload as UpdateStatus
        })
      }
      const [loaded, stats, status, caps] = await Promise.all([
        backend.getSettings(),
        backend.getCacheStats(),
        backend.getUpdateStatus(),
        backend.getAppCapabilities(),
      ])
      settings.value = normalized(loaded)
      cache.value = stats
      update.value = status
      capabilities.value = caps
      await syncWindowTheme('The native window appearance could not be synchronized.')
    } catch (reason) {
      error.value = messageOf(reason, 'Settings could not be loaded.')
    } finally {
      isLoading.value = false
    }
  }

  async function save(patch: AppSettingsPatch) {
    error.value = null
    try {
      settings.value = normalized(await backend.updateSettings(patch))
    } catch (reason) {
      error.value = messageOf(reason, 'Settings could not be saved.')
      return
    }
    if ('theme' in patch) await syncWindowTheme('Theme saved, but the native window appearance could not be updated.')
    announcement.value = 'Settings saved.'
  }

  async function clearCache() {
    cache.value = await backend.clearCache()
    announcement.value = 'Preview cache cleared. Thumbnails will be recreated when needed.'
  }

  return {
    settings,
    cache,
    capabilities,
    update,
    isLoading,
    error,
    announcement,
    resolvedTheme,
    hasPendingUpdate,
    initialize,
    save,
    clearCache,
    startThemeSync: theme.start,
    stopThemeSync: theme.stop,
  }
})
