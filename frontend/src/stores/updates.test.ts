import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { UpdateStatus } from '../backend/types'

vi.mock('../backend', async () => (await import('./fakeBackend')).fakeBackendModule())

const { fake } = await import('./fakeBackend')

const { useUpdatesStore, AUTO_CHECK_KEY, AUTO_CHECK_FAILURE_KEY } = await import('./updates')
const { useSettingsStore } = await import('./settings')

const HOUR = 3_600_000
const status = (state: string, extra: Partial<UpdateStatus> = {}): UpdateStatus => ({
  channel: 'direct-stable',
  deliveryMode: 'install-and-relaunch',
  currentVersion: '0.6.0',
  state,
  ...extra,
})
const available = (version = '0.7.0') => status('available', { availableVersion: version })

function emit(payload: UpdateStatus) {
  fake.listeners.get('updater:changed')?.(payload)
}

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake.answers = { getUpdateStatus: () => status('idle'), listTransfers: () => [] }
  fake.calls = []
  fake.listeners.clear()
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-01-10T10:00:00Z'))
})

afterEach(() => {
  vi.useRealTimers()
})

describe('automatic update checks', () => {
  it.each([
    [23, false],
    [25, true],
  ])('after a successful check %i hours ago, checks again: %s', async (hours, checks) => {
    localStorage.setItem(AUTO_CHECK_KEY, String(Date.now() - hours * HOUR))
    fake.answers.checkForUpdates = () => status('up-to-date')
    await useUpdatesStore().initialize()
    await settle()
    expect(fake.callsOf('checkForUpdates').length > 0).toBe(checks)
  })

  it('retries hourly after a failure, also across a restart', async () => {
    fake.answers.checkForUpdates = () => Promise.reject(new Error('offline'))
    const updates = useUpdatesStore()
    await updates.initialize()
    await settle()
    expect(localStorage.getItem(AUTO_CHECK_FAILURE_KEY)).toBe(String(Date.now()))
    expect(updates.error).toBe('offline')

    // A restart at 10:30 waits for 11:00.
    setActivePinia(createPinia())
    fake.calls = []
    vi.setSystemTime(Date.now() + HOUR / 2)
    fake.answers.checkForUpdates = () => available()
    await useUpdatesStore().initialize()
    await settle()
    expect(fake.callsOf('checkForUpdates').length > 0).toBe(false)
    await vi.advanceTimersByTimeAsync(HOUR / 2)
    await settle()
    expect(fake.callsOf('checkForUpdates')).toHaveLength(1)
    expect(localStorage.getItem(AUTO_CHECK_FAILURE_KEY)).toBeNull()
    expect(Number(localStorage.getItem(AUTO_CHECK_KEY))).toBe(Date.now())
  })

  it('does not check when the user turned automatic checks off', async () => {
    useSettingsStore().settings.checkForUpdatesAutomatically = false
    fake.answers.checkForUpdates = () => available()
    await useUpdatesStore().initialize()
    await settle()
    expect(fake.callsOf('checkForUpdates').length > 0).toBe(false)
  })
})

describe('the update notice', () => {
  async function ready() {
    localStorage.setItem(AUTO_CHECK_KEY, String(Date.now()))
    const updates = useUpdatesStore()
    await updates.initialize()
    return updates
  }

  it('Later on the offer hides it until a check started by the user', async () => {
    const updates = await ready()
    emit(available())
    expect(updates.updateNoticePhase).toBe('offer')
    expect(updates.showUpdateNotice).toBe(true)
    expect(updates.announcement).toBe('Lumivora 0.7.0 is available.')
    updates.hideUpdateNotice()
    expect(updates.showUpdateNotice).toBe(false)
    expect(updates.hasPendingUpdate).toBe(true)
    fake.answers.checkForUpdates = () => available()
    expect(await updates.checkForUpdates()).toBe(true)
    expect(updates.showUpdateNotice).toBe(true)
  })

  it('Later in the ready phase hides it until the phase or version changes', async () => {
    const updates = await ready()
    emit(status('downloaded', { availableVersion: '0.7.0' }))
    expect(updates.updateNoticePhase).toBe('ready')
    updates.hideUpdateNotice()
    expect(updates.showUpdateNotice).toBe(false)
    emit(status('error', { availableVersion: '0.7.0', errorMessage: 'boom' }))
    expect(updates.showUpdateNotice).toBe(true)
    expect(updates.announcement).toBe('boom')
  })

  it('a skipped version hides the notice and the dot until the next one', async () => {
    const updates = await ready()
    const settings = useSettingsStore()
    fake.answers.updateSettings = (patch) => ({ ...settings.settings, ...(patch as object) })
    emit(available('0.7.0'))
    await updates.skipAvailableVersion()
    expect(settings.settings.skippedVersion).toBe('0.7.0')
    expect(updates.showUpdateNotice).toBe(false)
    expect(updates.hasPendingUpdate).toBe(false)
    emit(available('0.7.1'))
    expect(updates.showUpdateNotice).toBe(true)
    expect(updates.hasPendingUpdate).toBe(true)
  })

  it('shows the download share, or none when the size is unknown', async () => {
    const updates = await ready()
    emit(status('downloading', { availableVersion: '0.7.0', downloadBytes: 80e6, downloadedBytes: 40e6 }))
    expect(updates.updateNoticePhase).toBe('progress')
    expect(updates.downloadPercent).toBe(50)
    emit(status('downloading', { availableVersion: '0.7.0', downloadBytes: null, downloadedBytes: 10 }))
    expect(updates.downloadPercent).toBeNull()
  })

  it('counts active uploads from the transfer events', async () => {
    const updates = await ready()
    fake.listeners.get('transfer:changed')?.({ id: 't1', status: 'uploading' })
    expect(updates.activeUploadCount).toBe(1)
    fake.listeners.get('transfer:changed')?.({ id: 't1', status: 'completed' })
    expect(updates.activeUploadCount).toBe(0)
  })
})
