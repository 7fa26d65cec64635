import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { backend } from '../backend'
import type { UpdateStatus } from '../model/types'
import { useSettingsStore } from './settings'
import { failureText } from '../shared/failureText'

export const AUTO_CHECK_KEY = 'lumivora-update-last-auto-check'
export const AUTO_CHECK_FAILURE_KEY = 'lumivora-update-last-auto-check-failure'
export const ONE_DAY_MS = 86_400_000
export const RETRY_AFTER_FAILURE_MS = 3_600_000

export const DOWNLOAD_PAGE_NOTE =
  'This copy of Lumivora was not installed as an AppImage, so it cannot replace itself: get the new version from the download page.'

export type UpdateNoticePhase = 'offer' | 'progress' | 'ready' | 'installing' | 'error'

// A check that fails has changed nothing; it is told apart from a failed download or install.
export const CHECK_FAILED_TITLE = 'Lumivora couldn’t check for updates'
export const CHECK_FAILED_NOTE = 'Nothing was downloaded or changed. Try again later.'

const ACTIVE_TRANSFER_STATES = new Set(['queued', 'preparing', 'uploading', 'processing'])

function storedNumber(key: string): number {
  const value = Number(localStorage.getItem(key) ?? '0')
  return Number.isFinite(value) ? value : 0
}

function announcementFor(status: UpdateStatus, failedCheck: boolean): string {
  const version = status.availableVersion ?? ''
  if (status.state === 'error' && failedCheck) return `${CHECK_FAILED_TITLE}.`
  switch (status.state) {
    case 'checking':
      return 'Checking for updates…'
    case 'available':
      return `Lumivora ${version} is available.`
    case 'downloading':
      return 'Downloading the verified Lumivora installer…'
    case 'verifying':
      return 'Verifying the update package…'
    case 'downloaded':
      return 'Update verified and ready to install.'
    case 'installing':
      return 'Opening the Lumivora installer…'
    case 'ready':
      return 'Update ready. Restart Lumivora to finish.'
    case 'up-to-date':
      return 'Lumivora is up to date.'
    case 'error':
      return (status.errorMessage as string | null | undefined) || 'The update check failed.'
    default:
      return ''
  }
}

/** The update half of the app: the native updater's status, the notice and its choices. */
export const useUpdatesStore = defineStore('updates', () => {
  const settings = useSettingsStore()
  const update = ref<UpdateStatus>({
    channel: 'direct-stable',
    deliveryMode: 'install-and-relaunch',
    currentVersion: '',
    state: 'idle',
    availableVersion: null,
    releaseNotes: null,
    publishedAt: null,
    downloadBytes: null,
    downloadedBytes: null,
    installerFileName: null,
    installerSize: null,
    installerSha256: null,
    manualInstallerAvailable: false,
    errorMessage: null,
    lastCheckedAt: null,
  })
  const deferredVersion = ref<string | null>(null)
  const hiddenNoticeKey = ref<string | null>(null)
  const error = ref<string | null>(null)
  const loadError = ref<string | null>(null)
  const loaded = ref(false)
  const failedCheck = ref(false)
  // When the last check failed (ms), if no check succeeded since; an automatic one is remembered
  // across starts.
  const checkFailedAt = ref<number | null>(null)
  const announcement = ref('')
  const transfers = ref(new Map<string, string>())
  let checking = false
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  let initialized: Promise<void> | null = null

  const availableVersion = computed(() => (update.value.availableVersion as string | null | undefined) ?? null)
  const isDirectChannel = computed(() => String(update.value.channel ?? '').startsWith('direct-'))
  // A copy that cannot replace itself (not run as an AppImage) is updated from the download page.
  const updatesFromDownloadPage = computed(() => update.value.deliveryMode === 'download-page')
  const isSkipped = computed(
    () => !!availableVersion.value && availableVersion.value === settings.settings.skippedVersion,
  )
  const isDeferred = computed(
    () =>
      update.value.state === 'available' &&
      !!availableVersion.value &&
      availableVersion.value === deferredVersion.value,
  )
  const updateNoticePhase = computed<UpdateNoticePhase | null>(() => {
    if (!isDirectChannel.value || !availableVersion.value) return null
    switch (update.value.state) {
      case 'available':
        return 'offer'
      case 'downloading':
      case 'verifying':
        return 'progress'
      case 'downloaded':
      case 'ready':
        return 'ready'
      case 'installing':
        return 'installing'
      case 'error':
        return 'error'
      default:
        return null
    }
  })
  const hasPendingUpdate = computed(() => !!updateNoticePhase.value && !isSkipped.value)
  const showUpdateNotice = computed(() => {
    const phase = updateNoticePhase.value
    if (!phase || isSkipped.value) return false
    if (phase === 'offer') return !isDeferred.value
    return hiddenNoticeKey.value !== `${availableVersion.value}:${phase}`
  })
  const isDownloaded = computed(
    () =>
      update.value.state === 'downloaded' ||
      update.value.state === 'ready' ||
      (update.value.state === 'error' && update.value.manualInstallerAvailable === true),
  )
  const downloadPercent = computed<number | null>(() => {
    const total = update.value.downloadBytes as number | null | undefined
    const done = (update.value.downloadedBytes as number | null | undefined) ?? 0
    if (update.value.state !== 'downloading' || !total) return null
    return Math.min(100, Math.round((done / total) * 100))
  })
  const installLabel = computed(() => (update.value.state === 'error' ? 'Open installer' : 'Install and restart'))
  // The last good check: this run's, else the last automatic one of an earlier run.
  const lastCheckedAt = computed(() => {
    const reported = update.value.lastCheckedAt as string | null | undefined
    if (reported) return reported
    const stored = storedNumber(AUTO_CHECK_KEY)
    return stored > 0 ? new Date(stored).toISOString() : null
  })
  const activeUploadCount = computed(
    () => [...transfers.value.values()].filter((s) => ACTIVE_TRANSFER_STATES.has(s)).length,
  )

  function apply(status: UpdateStatus, announce: boolean, fromCheck = false) {
    // An error that ends a check, or one with no release to fetch, comes from checking;
    // a repeated error keeps what the first one was.
    const before = update.value.state
    if (status.state !== 'error') failedCheck.value = false
    else if (fromCheck || before === 'checking') failedCheck.value = true
    else if (before !== 'error') failedCheck.value = !status.availableVersion
    update.value = status
    if (announce) announcement.value = announcementFor(status, failedCheck.value)
  }

  function noteTransfer(record: unknown) {
    const r = record as { id?: string; status?: string }
    if (!r || typeof r.id !== 'string' || typeof r.status !== 'string') return
    const next = new Map(transfers.value)
    next.set(r.id, r.status)
    transfers.value = next
  }

  function noteCheck(succeeded: boolean) {
    checkFailedAt.value = succeeded ? null : Date.now()
    if (succeeded) localStorage.removeItem(AUTO_CHECK_FAILURE_KEY)
  }

  function initialize(): Promise<void> {
    initialized ??= (async () => {
      const failedAt = storedNumber(AUTO_CHECK_FAILURE_KEY)
      if (failedAt > storedNumber(AUTO_CHECK_KEY)) checkFailedAt.value = failedAt
      // Turning automatic checks on runs the day's check straight away.
      watch(
        () => settings.settings.checkForUpdatesAutomatically,
        (on) => {
          if (on) void autoCheck()
        },
      )
      await backend.subscribe('updater:changed', (payload) => apply(payload as UpdateStatus, true))
      await backend.subscribe('transfer:changed', noteTransfer)
      try {
        apply(await backend.getUpdateStatus(), false)
        loaded.value = true
        for (const record of await backend.listTransfers()) noteTransfer(record)
      } catch (reason) {
        if (!loaded.value) loadError.value = failureText(reason, 'The update status could not be loaded.')
        else error.value = failureText(reason, 'The active uploads could not be loaded.')
      }
      void autoCheck()
    })()
    return initialized
  }

  async function checkForUpdates(reset = true): Promise<boolean> {
    error.value = null
    if (reset) deferredVersion.value = null
    try {
      const status = await backend.checkForUpdates()
      apply(status, true, true)
      noteCheck(status.state !== 'error')
      if (status.state === 'error') {
        error.value = (status.errorMessage as string | null | undefined) || 'The update check failed.'
        return false
      }
      return true
    } catch (reason) {
      noteCheck(false)
      error.value = failureText(reason, 'The update check failed.')
      return false
    }
  }

  function cancelRetry() {
    if (retryTimer) clearTimeout(retryTimer)
    retryTimer = null
  }

  function scheduleRetry(delay: number) {
    cancelRetry()
    retryTimer = setTimeout(
      () => {
        retryTimer = null
        void autoCheck()
      },
      Math.max(1, delay),
    )
  }

  async function autoCheck() {
    if (!isDirectChannel.value || !settings.settings.checkForUpdatesAutomatically) return cancelRetry()
    if (checking) return
    const now = Date.now()
    if (now - storedNumber(AUTO_CHECK_KEY) < ONE_DAY_MS) return cancelRetry()
    const sinceFailure = now - storedNumber(AUTO_CHECK_FAILURE_KEY)
    if (sinceFailure < RETRY_AFTER_FAILURE_MS) return scheduleRetry(RETRY_AFTER_FAILURE_MS - sinceFailure)
    checking = true
    try {
      if (await checkForUpdates(false)) {
        localStorage.setItem(AUTO_CHECK_KEY, String(Date.now()))
        localStorage.removeItem(AUTO_CHECK_FAILURE_KEY)
        cancelRetry()
      } else {
        localStorage.setItem(AUTO_CHECK_FAILURE_KEY, String(Date.now()))
        scheduleRetry(RETRY_AFTER_FAILURE_MS)
      }
    } finally {
      checking = false
    }
  }

  async function run<T>(fallback: string, action: () => Promise<T>): Promise<T | undefined> {
    error.value = null
    try {
      return await action()
    } catch (reason) {
      error.value = failureText(reason, fallback)
      return undefined
    }
  }

  async function downloadUpdate() {
    deferredVersion.value = null
    await run('The update could not be downloaded.', async () => {
      if (isSkipped.value) await settings.save({ skippedVersion: '' })
      apply(await backend.downloadUpdate(), true)
    })
  }

  // The download's own answer then ends it, with its message.
  const cancelDownload = () => run('The download could not be cancelled.', () => backend.cancelUpdateDownload())

  const installDownloadedUpdate = () =>
    run('Lumivora could not restart for the update.', () => backend.installDownloadedUpdate())

  async function saveDownloadedInstaller() {
    const path = await run('The installer could not be saved.', () => backend.saveDownloadedInstaller())
    if (typeof path === 'string' && path) announcement.value = `Installer saved to ${path}`
  }

  const repairInstallation = () =>
    run('Lumivora could not repair this installation.', () => backend.repairInstallation())
  const openUpdateDownloadPage = () =>
    run('The download page could not be opened.', () => backend.openUpdateDownloadPage())

  function deferUpdate() {
    if (!availableVersion.value) return
    deferredVersion.value = availableVersion.value
    announcement.value = `Lumivora ${availableVersion.value} will stay available in Settings.`
  }

  function reviewDeferredUpdate() {
    deferredVersion.value = null
  }

  function hideUpdateNotice() {
    const phase = updateNoticePhase.value
    if (phase === 'offer') return deferUpdate()
    if (phase) hiddenNoticeKey.value = `${availableVersion.value}:${phase}`
  }

  async function skipAvailableVersion() {
    const version = availableVersion.value
    if (!version) return
    await settings.save({ skippedVersion: version })
    deferredVersion.value = null
    announcement.value = `Lumivora ${version} will be skipped.`
  }

  async function resumeSkippedVersion() {
    const version = settings.settings.skippedVersion ?? ''
    await settings.save({ skippedVersion: '' })
    announcement.value = `Lumivora ${version} is available again.`.replace(/\s+/g, ' ').trim()
  }

  function dispose() {
    cancelRetry()
  }

  return {
    update,
    loaded,
    loadError,
    failedCheck,
    checkFailedAt,
    lastCheckedAt,
    deferredVersion,
    hiddenNoticeKey,
    error,
    announcement,
    availableVersion,
    isDirectChannel,
    updatesFromDownloadPage,
    isSkipped,
    isDeferred,
    updateNoticePhase,
    hasPendingUpdate,
    showUpdateNotice,
    isDownloaded,
    downloadPercent,
    installLabel,
    activeUploadCount,
    initialize,
    autoCheck,
    checkForUpdates,
    downloadUpdate,
    cancelDownload,
    installDownloadedUpdate,
    saveDownloadedInstaller,
    repairInstallation,
    openUpdateDownloadPage,
    deferUpdate,
    reviewDeferredUpdate,
    hideUpdateNotice,
    skipAvailableVersion,
    resumeSkippedVersion,
    dispose,
  }
})
