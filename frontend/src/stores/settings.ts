import { defineStore } from 'pinia'
import { ref, toRef } from 'vue'
import { backend } from '../backend'
import type { AppSettings, AppSettingsPatch, CacheStats, PlatformCapabilities } from '../model/types'
import { createThemeController, normalizeTheme, readStoredThemePreference } from '../shared/theme'
import { failureText } from '../shared/failureText'

const DEFAULT_CACHE_LIMIT = 2147483648

/** The preview limits a user can choose, in bytes. */
export const CACHE_LIMIT_CHOICES = [
  { bytes: 1073741824, label: '1 GB' },
  { bytes: 2147483648, label: '2 GB' },
  { bytes: 5368709120, label: '5 GB' },
] as const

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
  tourFromVideo: false,
  secretsEncrypted: true,
}

/** The three loads of the store; each fails on its own and is reported on its own card (the update status is the updates store's). */
export type SettingsPart = 'settings' | 'cache' | 'capabilities'

const LOAD_FALLBACKS: Record<SettingsPart, string> = {
  settings: 'Settings could not be loaded.',
  cache: 'Preview cache figures could not be loaded.',
  capabilities: 'The details of this installation could not be loaded.',
}

function normalized(settings: AppSettings): AppSettings {
  return { ...settings, theme: normalizeTheme(settings.theme) }
}

/** The first value of the patch that no control could have produced, as the user's text. */
export function patchProblem(patch: AppSettingsPatch): string | null {
  if ('theme' in patch && normalizeTheme(patch.theme) !== patch.theme) return 'Choose the System, Light or Dark theme.'
  if ('cacheLimitBytes' in patch && !CACHE_LIMIT_CHOICES.some((choice) => choice.bytes === patch.cacheLimitBytes)) {
    return 'Choose a preview limit of 1 GB, 2 GB or 5 GB.'
  }
  if ('checkForUpdatesAutomatically' in patch && typeof patch.checkForUpdatesAutomatically !== 'boolean') {
    return 'Automatic update checks are either on or off.'
  }
  if ('skippedVersion' in patch && patch.skippedVersion !== null && typeof patch.skippedVersion !== 'string') {
    return 'The skipped version must be a version text.'
  }
  return null
}

export const useSettingsStore = defineStore('settings', () => {
  const settings = ref<AppSettings>({
    theme: readStoredThemePreference(),
    cacheLimitBytes: DEFAULT_CACHE_LIMIT,
    checkForUpdatesAutomatically: true,
    skippedVersion: null,
  })
  const cache = ref<CacheStats>({ bytesUsed: 0, limitBytes: DEFAULT_CACHE_LIMIT, thumbnailCount: 0 })
  const capabilities = ref<PlatformCapabilities>(PLACEHOLDER_CAPABILITIES)
  const isLoading = ref(true)
  const isSaving = ref(false)
  const error = ref<string | null>(null)
  const loadErrors = ref<Partial<Record<SettingsPart, string>>>({})
  const announcement = ref('')

  const theme = createThemeController(toRef(() => settings.value.theme))
  const resolvedTheme = theme.resolved

  // Every settings answer carries the whole record; an answer older than one already applied
  // is dropped, so a slow first load never undoes a change the user saved meanwhile.
  let settingsRequest = 0
  let settingsApplied = 0
  let savesRunning = 0

  async function syncWindowTheme(failure: string) {
    try {
      await backend.setWindowTheme(settings.value.theme)
    } catch {
      error.value = failure
    }
  }

  function applySettings(request: number, answer: AppSettings) {
    if (request < settingsApplied) return
    settingsApplied = request
    settings.value = normalized(answer)
  }

  async function load<T>(part: SettingsPart, fetch: () => Promise<T>, apply: (value: T) => void) {
    try {
      apply(await fetch())
      const { [part]: _cleared, ...rest } = loadErrors.value
      loadErrors.value = rest
    } catch (reason) {
      loadErrors.value = { ...loadErrors.value, [part]: failureText(reason, LOAD_FALLBACKS[part]) }
    }
  }

  async function initialize() {
    theme.start()
    error.value = null
    try {
      const request = ++settingsRequest
      await Promise.all([
        load(
          'settings',
          () => backend.getSettings(),
          (loaded) => applySettings(request, loaded),
        ),
        load(
          'cache',
          () => backend.getCacheStats(),
          (stats) => (cache.value = stats),
        ),
        load(
          'capabilities',
          () => backend.getAppCapabilities(),
          (caps) => (capabilities.value = caps),
        ),
      ])
      await syncWindowTheme('The native window appearance could not be synchronized.')
    } finally {
      isLoading.value = false
    }
  }

  async function save(patch: AppSettingsPatch): Promise<boolean> {
    error.value = null
    const problem = patchProblem(patch)
    if (problem) {
      error.value = problem
      return false
    }
    const request = ++settingsRequest
    savesRunning += 1
    isSaving.value = true
    try {
      applySettings(request, await backend.updateSettings(patch))
    } catch (reason) {
      error.value = failureText(reason, 'Settings could not be saved.')
      announcement.value = error.value
      return false
    } finally {
      savesRunning -= 1
      isSaving.value = savesRunning > 0
    }
    if ('theme' in patch) await syncWindowTheme('Theme saved, but the native window appearance could not be updated.')
    announcement.value = 'Settings saved.'
    return true
  }

  async function clearCache() {
    cache.value = await backend.clearCache()
    announcement.value = 'Preview cache cleared. Thumbnails will be recreated when needed.'
  }

  function setCacheStats(stats: CacheStats) {
    cache.value = stats
  }

  return {
    settings,
    cache,
    capabilities,
    isLoading,
    isSaving,
    error,
    loadErrors,
    announcement,
    resolvedTheme,
    initialize,
    save,
    clearCache,
    setCacheStats,
    startThemeSync: theme.start,
    stopThemeSync: theme.stop,
  }
})
