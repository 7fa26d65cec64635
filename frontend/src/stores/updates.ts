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

type Settings = ReturnType<typeof useSettingsStore>

/** The updater's last status and what the notice keeps of it. */
function updateState() {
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
  const failedCheck = ref(false)
  const announcement = ref('')
  const transfers = ref(new Map<string, string>())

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

  return {
    update,
    deferredVersion: ref<string | null>(null),
    hiddenNoticeKey: ref<string | null>(null),
    error: ref<string | null>(null),
    loadError: ref<string | null>(null),
    loaded: ref(false),
    failedCheck,
    // When the last check failed (ms), if no check succeeded since; an automatic one is remembered
    // across starts.
    checkFailedAt: ref<number | null>(null),
    announcement,
    transfers,
    apply,
    noteTransfer,
  }
}
type UpdateState = ReturnType<typeof updateState>

function noticePhaseOf(state: UpdateStatus['state']): UpdateNoticePhase | null {
  switch (state) {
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
}

/** What the status means for the notice: which version, in which phase, shown or not. */
function noticeViews(s: UpdateState, settings: Settings) {
  const { update } = s
  const availableVersion = computed(() => (update.value.availableVersion as string | null | undefined) ?? null)
  const isDirectChannel = computed(() => String(update.value.channel ?? '').startsWith('direct-'))
  const isSkipped = computed(
    () => !!availableVersion.value && availableVersion.value === settings.settings.skippedVersion,
  )
  const isDeferred = computed(
    () =>
      update.value.state === 'available' &&
      !!availableVersion.value &&
      availableVersion.value === s.deferredVersion.value,
  )
  const updateNoticePhase = computed<UpdateNoticePhase | null>(() =>
    !isDirectChannel.value || !availableVersion.value ? null : noticePhaseOf(update.value.state),
  )
  return {
    availableVersion,
    isDirectChannel,
    // A copy that cannot replace itself (not run as an AppImage) is updated from the download page.
    updatesFromDownloadPage: computed(() => update.value.deliveryMode === 'download-page'),
    isSkipped,
    isDeferred,
    updateNoticePhase,
    hasPendingUpdate: computed(() => !!updateNoticePhase.value && !isSkipped.value),
    showUpdateNotice: computed(() => {
      const phase = updateNoticePhase.value
      if (!phase || isSkipped.value) return false
      if (phase === 'offer') return !isDeferred.value
      return s.hiddenNoticeKey.value !== `${availableVersion.value}:${phase}`
    }),
  }
}
type NoticeViews = ReturnType<typeof noticeViews>

/** The download's progress, the install button, the last good check and the uploads in flight. */
function progressViews(s: UpdateState) {
  const { update } = s
  return {
    isDownloaded: computed(
      () =>
        update.value.state === 'downloaded' ||
        update.value.state === 'ready' ||
        (update.value.state === 'error' && update.value.manualInstallerAvailable === true),
    ),
    downloadPercent: computed<number | null>(() => {
      const total = update.value.downloadBytes as number | null | undefined
      const done = (update.value.downloadedBytes as number | null | undefined) ?? 0
      if (update.value.state !== 'downloading' || !total) return null
      return Math.min(100, Math.round((done / total) * 100))
    }),
    installLabel: computed(() => (update.value.state === 'error' ? 'Open installer' : 'Install and restart')),
    // The last good check: this run's, else the last automatic one of an earlier run.
    lastCheckedAt: computed(() => {
      const reported = update.value.lastCheckedAt as string | null | undefined
      if (reported) return reported
      const stored = storedNumber(AUTO_CHECK_KEY)
      return stored > 0 ? new Date(stored).toISOString() : null
    }),
    activeUploadCount: computed(
      () => [...s.transfers.value.values()].filter((state) => ACTIVE_TRANSFER_STATES.has(state)).length,
    ),
  }
}

/** Checks asked for and the day's automatic one, retried an hour after a failure. */
function updateChecks(s: UpdateState, views: NoticeViews, settings: Settings) {
  const { error } = s
  let checking = false
  let retryTimer: ReturnType<typeof setTimeout> | null = null

  function noteCheck(succeeded: boolean) {
    s.checkFailedAt.value = succeeded ? null : Date.now()
    if (succeeded) localStorage.removeItem(AUTO_CHECK_FAILURE_KEY)
  }

  async function checkForUpdates(reset = true): Promise<boolean> {
    error.value = null
    if (reset) s.deferredVersion.value = null
    try {
      const status = await backend.checkForUpdates()
      s.apply(status, true, true)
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
    if (!views.isDirectChannel.value || !settings.settings.checkForUpdatesAutomatically) return cancelRetry()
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

  return { checkForUpdates, autoCheck, dispose: cancelRetry }
}

/** Once: the remembered failure, the updater's and transfers' events, the status, the day's check. */
function updateStart(s: UpdateState, settings: Settings, autoCheck: () => Promise<void>) {
  let initialized: Promise<void> | null = null
  return function initialize(): Promise<void> {
    initialized ??= (async () => {
      const failedAt = storedNumber(AUTO_CHECK_FAILURE_KEY)
      if (failedAt > storedNumber(AUTO_CHECK_KEY)) s.checkFailedAt.value = failedAt
      // Turning automatic checks on runs the day's check straight away.
      watch(
        () => settings.settings.checkForUpdatesAutomatically,
        (on) => {
          if (on) void autoCheck()
        },
      )
      await backend.subscribe('updater:changed', (payload) => s.apply(payload as UpdateStatus, true))
      await backend.subscribe('transfer:changed', s.noteTransfer)
      try {
        s.apply(await backend.getUpdateStatus(), false)
        s.loaded.value = true
        for (const record of await backend.listTransfers()) s.noteTransfer(record)
      } catch (reason) {
        if (!s.loaded.value) s.loadError.value = failureText(reason, 'The update status could not be loaded.')
        else s.error.value = failureText(reason, 'The active uploads could not be loaded.')
      }
      void autoCheck()
    })()
    return initialized
  }
}

/** Downloading, installing and the installer, each failure told in the store's error. */
function installActions(s: UpdateState, views: NoticeViews, settings: Settings) {
  async function run<T>(fallback: string, action: () => Promise<T>): Promise<T | undefined> {
    s.error.value = null
    try {
      return await action()
    } catch (reason) {
      s.error.value = failureText(reason, fallback)
      return undefined
    }
  }

  async function downloadUpdate() {
    s.deferredVersion.value = null
    await run('The update could not be downloaded.', async () => {
      if (views.isSkipped.value) await settings.save({ skippedVersion: '' })
      s.apply(await backend.downloadUpdate(), true)
    })
  }

  async function saveDownloadedInstaller() {
    const path = await run('The installer could not be saved.', () => backend.saveDownloadedInstaller())
    if (typeof path === 'string' && path) s.announcement.value = `Installer saved to ${path}`
  }

  return {
    downloadUpdate,
    // The download's own answer then ends it, with its message.
    cancelDownload: () => run('The download could not be cancelled.', () => backend.cancelUpdateDownload()),
    installDownloadedUpdate: () =>
      run('Lumivora could not restart for the update.', () => backend.installDownloadedUpdate()),
    saveDownloadedInstaller,
    repairInstallation: () => run('Lumivora could not repair this installation.', () => backend.repairInstallation()),
    openUpdateDownloadPage: () => run('The download page could not be opened.', () => backend.openUpdateDownloadPage()),
  }
}

/** The notice's choices: later, hidden, skipped, or back again. */
function noticeChoices(s: UpdateState, views: NoticeViews, settings: Settings) {
  const { availableVersion } = views

  function deferUpdate() {
    if (!availableVersion.value) return
    s.deferredVersion.value = availableVersion.value
    s.announcement.value = `Lumivora ${availableVersion.value} will stay available in Settings.`
  }

  function hideUpdateNotice() {
    const phase = views.updateNoticePhase.value
    if (phase === 'offer') return deferUpdate()
    if (phase) s.hiddenNoticeKey.value = `${availableVersion.value}:${phase}`
  }

  async function skipAvailableVersion() {
    const version = availableVersion.value
    if (!version) return
    await settings.save({ skippedVersion: version })
    s.deferredVersion.value = null
    s.announcement.value = `Lumivora ${version} will be skipped.`
  }

  async function resumeSkippedVersion() {
    const version = settings.settings.skippedVersion ?? ''
    await settings.save({ skippedVersion: '' })
    s.announcement.value = `Lumivora ${version} is available again.`.replace(/\s+/g, ' ').trim()
  }

  return {
    deferUpdate,
    reviewDeferredUpdate: () => {
      s.deferredVersion.value = null
    },
    hideUpdateNotice,
    skipAvailableVersion,
    resumeSkippedVersion,
  }
}

/** The update half of the app: the native updater's status, the notice and its choices. */
export const useUpdatesStore = defineStore('updates', () => {
  const settings = useSettingsStore()
  const s = updateState()
  const views = noticeViews(s, settings)
  const checks = updateChecks(s, views, settings)
  return {
    update: s.update,
    loaded: s.loaded,
    loadError: s.loadError,
    failedCheck: s.failedCheck,
    checkFailedAt: s.checkFailedAt,
    deferredVersion: s.deferredVersion,
    hiddenNoticeKey: s.hiddenNoticeKey,
    error: s.error,
    announcement: s.announcement,
    ...views,
    ...progressViews(s),
    initialize: updateStart(s, settings, checks.autoCheck),
    ...checks,
    ...installActions(s, views, settings),
    ...noticeChoices(s, views, settings),
  }
})
