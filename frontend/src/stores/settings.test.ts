import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { AbandonedDataAudit, AppSettings, StorageUsage } from '../model/types'
import { deferred, fake, flush } from '../testing/fakeBackend'
import { partial } from '../backend/testing/records'

vi.mock('../backend', async () => (await import('../testing/fakeBackend')).fakeBackendModule())

const { useSettingsStore } = await import('./settings')
const { useStorageStore } = await import('./storage')

const GB = 1073741824
const stored = (extra: Partial<AppSettings> = {}): AppSettings =>
  partial<AppSettings>({
    theme: 'light',
    cacheLimitBytes: 2 * GB,
    checkForUpdatesAutomatically: true,
    ...extra,
  })

/** Answers for the three loads and the window; `failing` names the loads that reject. */
function nativeSide(failing: string[] = [], settings: AppSettings = stored()) {
  const themes: string[] = []
  const answers: Record<string, () => unknown> = {
    getSettings: () => settings,
    getCacheStats: () => ({ bytesUsed: 7, limitBytes: settings.cacheLimitBytes, thumbnailCount: 2 }),
    getAppCapabilities: () => ({ platform: 'linux', architecture: 'x86_64', usesNativeWindowChrome: true }),
  }
  for (const [name, answer] of Object.entries(answers)) {
    fake.answers[name] = failing.includes(name)
      ? () => Promise.reject(new Error(`${name} is not available yet`))
      : answer
  }
  fake.answers.setWindowTheme = (value) => {
    themes.push(String(value))
  }
  fake.answers.updateSettings = (patch) => ({ ...settings, ...(patch as Partial<AppSettings>) })
  return themes
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  localStorage.clear()
})

describe('settings store', () => {
  it.each([
    ['getSettings', 'settings'],
    ['getCacheStats', 'cache'],
    ['getAppCapabilities', 'capabilities'],
  ])('applies every load on its own when %s fails, and reports that one on its own card', async (method, part) => {
    localStorage.setItem('lumivora-theme-preference', 'dark')
    const themes = nativeSide([method])
    const settings = useSettingsStore()
    await settings.initialize()

    expect(settings.loadErrors).toEqual({ [part]: `${method} is not available yet` })
    expect(settings.error).toBeNull()
    expect(settings.isLoading).toBe(false)
    expect(settings.settings.theme).toBe(part === 'settings' ? 'dark' : 'light')
    expect(settings.cache.thumbnailCount).toBe(part === 'cache' ? 0 : 2)
    expect(settings.capabilities.platform).toBe(part === 'capabilities' ? 'browser' : 'linux')
    expect(themes).toEqual([part === 'settings' ? 'dark' : 'light'])
  })

  it('clears a card once its load succeeds again, and holds an unknown native theme as system', async () => {
    nativeSide(['getCacheStats'], stored({ theme: 'sepia' as AppSettings['theme'] }))
    const settings = useSettingsStore()
    await settings.initialize()
    expect(settings.settings.theme).toBe('system')
    expect(Object.keys(settings.loadErrors)).toEqual(['cache'])

    nativeSide([])
    await settings.initialize()
    expect(settings.loadErrors).toEqual({})
  })

  it('keeps a change saved while the first load is still on its way', async () => {
    nativeSide()
    const slow = deferred<AppSettings>()
    fake.answers.getSettings = () => slow.promise
    const settings = useSettingsStore()
    const loading = settings.initialize()
    await flush()
    await expect(settings.save({ cacheLimitBytes: 5 * GB })).resolves.toBe(true)
    slow.resolve(stored({ theme: 'dark' }))
    await loading
    expect(settings.settings.cacheLimitBytes).toBe(5 * GB)
    expect(settings.settings.theme).toBe('light')
    expect(settings.announcement).toBe('Settings saved.')
  })

  it('keeps the newest of two saves whose answers cross', async () => {
    nativeSide()
    const first = deferred<AppSettings>()
    fake.answers.updateSettings = () => first.promise
    const settings = useSettingsStore()
    const themeSave = settings.save({ theme: 'dark' })
    fake.answers.updateSettings = () => stored({ theme: 'dark', cacheLimitBytes: GB })
    await settings.save({ cacheLimitBytes: GB })
    first.resolve(stored({ theme: 'dark' }))
    await themeSave
    expect(settings.settings).toMatchObject({ theme: 'dark', cacheLimitBytes: GB })
  })

  it.each([
    [{ theme: 'sepia' }, 'Choose the System, Light or Dark theme.'],
    [{ cacheLimitBytes: 0 }, 'Choose a preview limit of 1 GB, 2 GB or 5 GB.'],
    [{ cacheLimitBytes: 3 * GB }, 'Choose a preview limit of 1 GB, 2 GB or 5 GB.'],
    [{ checkForUpdatesAutomatically: 'yes' }, 'Automatic update checks are either on or off.'],
    [{ skippedVersion: 7 }, 'The skipped version must be a version text.'],
  ])('refuses %j without asking the native side', async (patch, message) => {
    nativeSide()
    const settings = useSettingsStore()
    await expect(settings.save(patch as never)).resolves.toBe(false)
    expect(settings.error).toBe(message)
    expect(fake.callsOf('updateSettings')).toEqual([])
  })

  it('keeps a saved theme when the window refuses it, and says so', async () => {
    nativeSide()
    fake.answers.setWindowTheme = () => Promise.reject(new Error('The window is not available'))
    const settings = useSettingsStore()
    await settings.save({ theme: 'dark' })
    expect(settings.settings.theme).toBe('dark')
    expect(document.documentElement.dataset.theme).toBe('dark')
    expect(settings.error).toBe('Theme saved, but the native window appearance could not be updated.')
    expect(settings.announcement).toBe('Settings saved.')
  })

  it('leaves the previous values when saving fails and shows the message, or its own sentence', async () => {
    localStorage.setItem('lumivora-theme-preference', 'dark')
    const settings = useSettingsStore()
    fake.answers.updateSettings = () => Promise.reject(new Error('The settings could not be written'))
    await expect(settings.save({ theme: 'light' })).resolves.toBe(false)
    expect(settings.settings.theme).toBe('dark')
    expect(settings.error).toBe('The settings could not be written')
    expect(settings.announcement).toBe('The settings could not be written')

    fake.answers.updateSettings = () => Promise.reject('')
    await settings.save({ checkForUpdatesAutomatically: false })
    expect(settings.settings.checkForUpdatesAutomatically).toBe(true)
    expect(settings.error).toBe('Settings could not be saved.')
    expect(settings.isSaving).toBe(false)
  })
})

const usage = (extra: Partial<StorageUsage> = {}): StorageUsage => ({
  totalBytes: 3000,
  cacheBytes: 2000,
  cacheLimitBytes: 2 * GB,
  cacheFileCount: 4,
  catalogBytes: 1000,
  savedEditCount: 1,
  ...extra,
})

const audit = (generation: string): AbandonedDataAudit => ({
  auditId: 'audit-1',
  generation,
  scannedAt: '2025-03-01T10:00:00Z',
  candidates: [
    { id: 'c1', kind: 'unreferenced-cache', relativePath: 'stray.jpg', bytes: 1024 },
    {
      id: 'm1',
      kind: 'missing-photo',
      rootId: 'r1',
      rootName: 'Trips',
      relativePath: 'a.jpg',
      bytes: 512,
      hasSavedEdit: true,
    },
  ],
  offlineRoots: [],
  reclaimableBytes: 1536,
})

/** A storage section started over a native side whose scan answers when the test says. */
async function startedStorage() {
  nativeSide()
  fake.answers.getDeviceStorageUsage = () => usage()
  const scan = deferred<AbandonedDataAudit>()
  fake.answers.scanAbandonedData = () => scan.promise
  fake.answers.cancelAbandonedDataScan = () => true
  const storage = useStorageStore()
  await storage.start()
  return { storage, scan, progress: (payload: unknown) => fake.emit('storage:audit-progress', payload) }
}

describe('device storage store', () => {
  it('follows only its own scan’s progress, then opens the review', async () => {
    const { storage, scan, progress } = await startedStorage()
    storage.openScan()
    const generation = storage.generation!
    expect(generation).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(fake.callsOf('scanAbandonedData')).toEqual([[{ generation }]])
    expect(storage.progressMessage).toBe('Preparing connected folders…')

    const steps: [object, number, string][] = [
      [{ phase: 'refreshing-roots', progress: 0.2, rootName: 'Trips' }, 0.2, 'Checking Trips…'],
      [{ phase: 'refreshing-roots' }, 0.2, 'Checking connected folders…'],
      [{ phase: 'checking-cache', progress: 7 }, 1, 'Checking generated previews and edited renditions…'],
      [{ phase: 'cancelled', progress: -1 }, 0, 'Cancelling storage check…'],
      [{ phase: 'failed', error: 'Disk gone' }, 0, 'Disk gone'],
      [{ phase: 'something-new' }, 0, 'Checking local storage…'],
      [{ phase: 'completed', progress: 0.9 }, 0.9, 'Finishing storage review…'],
    ]
    for (const [event, value, message] of steps) {
      progress({ generation, ...event })
      expect([storage.progress, storage.progressMessage]).toEqual([value, message])
    }
    progress({ generation: 'another-scan', phase: 'refreshing-roots', progress: 0.1, rootName: 'Other' })
    expect([storage.progress, storage.progressMessage]).toEqual([0.9, 'Finishing storage review…'])

    scan.resolve(audit(generation))
    await flush()
    expect(storage.phase).toBe('review')
    expect(storage.audit?.auditId).toBe('audit-1')
    expect(storage.progress).toBe(1)
    expect(storage.liveText).toBe('Storage check complete. 2 items are ready to review.')
    expect(fake.callsOf('getDeviceStorageUsage')).toHaveLength(2)
  })

  it('cancels a running scan by its generation when the dialog closes, and drops its late answer', async () => {
    const { storage, scan } = await startedStorage()
    storage.openScan()
    const generation = storage.generation!
    expect(storage.closeDialog()).toBe(true)
    expect(fake.callsOf('cancelAbandonedDataScan')).toEqual([[generation]])
    expect(storage.liveText).toBe('Storage check cancelled. Nothing was removed.')

    scan.resolve(audit(generation))
    await flush()
    expect([storage.dialogOpen, storage.audit, storage.generation]).toEqual([false, null, null])
    expect(storage.liveText).toBe('Storage check cancelled. Nothing was removed.')
  })

  it('shows a failed scan with its message, but not one a retry replaced', async () => {
    const { storage } = await startedStorage()
    const first = deferred<AbandonedDataAudit>()
    fake.answers.scanAbandonedData = () => first.promise
    storage.openScan()
    fake.answers.scanAbandonedData = () => Promise.reject(new Error('A device storage scan is already running'))
    await storage.startScan()
    expect(storage.phase).toBe('error')
    expect(storage.scanError).toBe('A device storage scan is already running')

    fake.answers.scanAbandonedData = () => Promise.reject('')
    await storage.startScan()
    expect(storage.scanError).toBe('Lumivora could not finish checking local storage.')
    first.reject(new Error('Storage scan cancelled'))
    await flush()
    expect(storage.scanError).toBe('Lumivora could not finish checking local storage.')
  })

  it('cleans up the chosen candidates of the audit and takes the figures it answers', async () => {
    const { storage, scan } = await startedStorage()
    storage.openScan()
    scan.resolve(audit(storage.generation!))
    await flush()
    const after = usage({ cacheBytes: 976, cacheFileCount: 3, cacheLimitBytes: GB })
    fake.answers.cleanupAbandonedData = () => ({
      removedCandidateIds: ['c1'],
      skippedCandidateIds: [],
      bytesFreed: 1024,
      usage: after,
    })

    await storage.cleanup([])
    expect(fake.callsOf('cleanupAbandonedData')).toEqual([])
    await storage.cleanup(['c1'])
    expect(fake.callsOf('cleanupAbandonedData')).toEqual([[{ auditId: 'audit-1', candidateIds: ['c1'] }]])
    expect(storage.phase).toBe('complete')
    expect(storage.usage).toEqual(after)
    expect(useSettingsStore().cache).toEqual({ bytesUsed: 976, limitBytes: GB, thumbnailCount: 3 })
    expect(storage.liveText).toBe('Cleanup complete. 1 KB freed.')
  })

  it('shows a refused clean-up with the native message, and refuses to close while cleaning', async () => {
    const { storage, scan } = await startedStorage()
    storage.openScan()
    scan.resolve(audit(storage.generation!))
    await flush()
    const refusal = deferred<never>()
    fake.answers.cleanupAbandonedData = () => refusal.promise
    const cleaning = storage.cleanup(['c1', 'm1'])
    expect(storage.phase).toBe('cleaning')
    expect(storage.closeDialog()).toBe(false)
    refusal.reject(new Error('This unused-data scan has expired; scan again'))
    await cleaning
    expect(storage.phase).toBe('error')
    expect(storage.scanError).toBe('This unused-data scan has expired; scan again')
    expect(storage.closeDialog()).toBe(true)
  })

  it('cancels a running scan when the section ends and stops listening', async () => {
    const { storage } = await startedStorage()
    storage.openScan()
    const generation = storage.generation!
    storage.stop()
    expect(fake.callsOf('cancelAbandonedDataScan')).toEqual([[generation]])
    expect(fake.listeners.has('storage:audit-progress')).toBe(false)
  })

  it('saves a new preview limit through the settings, and keeps the figures when that fails', async () => {
    const { storage } = await startedStorage()
    await storage.changeLimit(5 * GB)
    expect(fake.callsOf('updateSettings')).toEqual([[{ cacheLimitBytes: 5 * GB }]])
    expect(storage.usage?.cacheLimitBytes).toBe(2 * GB) // reloaded: the native figure wins
    expect(fake.callsOf('getDeviceStorageUsage')).toHaveLength(2)

    fake.answers.updateSettings = () =>
      Promise.reject(new Error('An app update is being installed; wait for it to finish'))
    await storage.changeLimit(GB)
    expect(fake.callsOf('getDeviceStorageUsage')).toHaveLength(2)
    expect(useSettingsStore().error).toBe('An app update is being installed; wait for it to finish')
  })

  it('clears previews only once confirmed, and shows why it could not', async () => {
    const { storage } = await startedStorage()
    fake.answers.clearCache = () => ({ bytesUsed: 0, limitBytes: 2 * GB, thumbnailCount: 0 })
    const questions: string[] = []
    await storage.clearPreviews((question) => (questions.push(question), false))
    expect(fake.callsOf('clearCache')).toEqual([])
    await storage.clearPreviews(() => true)
    expect(questions).toEqual([
      'Clear generated previews and edited renditions? Saved edits and original photos are not affected.',
    ])
    expect(storage.liveText).toBe('Generated previews cleared. Saved edits and original photos were kept.')
    expect(fake.callsOf('getDeviceStorageUsage')).toHaveLength(2)

    fake.answers.clearCache = () => Promise.reject('')
    await storage.clearPreviews(() => true)
    expect(storage.error).toBe('Generated previews could not be cleared.')
    expect(storage.isClearing).toBe(false)
  })

  it('shows a failed usage load, and clears it once the figures come', async () => {
    nativeSide()
    fake.answers.getDeviceStorageUsage = () => Promise.reject('')
    const storage = useStorageStore()
    await storage.start()
    expect([storage.usage, storage.error]).toEqual([null, 'Device storage details could not be loaded.'])
    fake.answers.getDeviceStorageUsage = () => usage()
    await storage.loadUsage()
    expect([storage.usage?.totalBytes, storage.error]).toEqual([3000, ''])
  })
})
