// What the store derives from statuses the real program is not made to send here (a second release,
// a size of millions of bytes, transfers): the real flows are in updates.program.test.ts.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { UpdateStatus } from '../model/types'
import { partial } from '../backend/testing/records'

vi.mock('../backend', async () => (await import('../testing/fakeBackend')).fakeBackendModule())

const { fake } = await import('../testing/fakeBackend')

const { useUpdatesStore, AUTO_CHECK_KEY, AUTO_CHECK_FAILURE_KEY } = await import('./updates')
const { useSettingsStore } = await import('./settings')

const status = (state: string, extra: Partial<UpdateStatus> = {}): UpdateStatus =>
  partial<UpdateStatus>({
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

beforeEach(() => {
  setActivePinia(createPinia())
  fake.answers = { getUpdateStatus: () => status('idle'), listTransfers: () => [] }
  fake.calls = []
  fake.listeners.clear()
  localStorage.clear()
})

describe('the update notice', () => {
  async function ready() {
    localStorage.setItem(AUTO_CHECK_KEY, String(Date.now()))
    const updates = useUpdatesStore()
    await updates.initialize()
    return updates
  }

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

  it('tells a failed check from a failed update, and no notice or dot follows a check that found nothing', async () => {
    const updates = await ready()
    const failed = (extra: Partial<UpdateStatus> = {}) =>
      status('error', { errorMessage: 'curl: (7) refused', ...extra })
    emit(status('checking'))
    emit(failed())
    expect(updates.failedCheck).toBe(true)
    expect(updates.announcement).toBe('Lumivora couldn’t check for updates.')
    expect(updates.hasPendingUpdate).toBe(false)

    emit(status('downloading', { availableVersion: '0.7.0' }))
    emit(failed({ availableVersion: '0.7.0' }))
    expect(updates.failedCheck).toBe(false)
    expect(updates.announcement).toBe('curl: (7) refused')
    expect(updates.hasPendingUpdate).toBe(true)
    emit(status('checking', { availableVersion: '0.7.0' }))
    emit(failed({ availableVersion: '0.7.0' }))
    expect(updates.failedCheck).toBe(true)
  })

  it('counts active uploads from the transfer events', async () => {
    const updates = await ready()
    fake.listeners.get('transfer:changed')?.({ id: 't1', status: 'uploading' })
    expect(updates.activeUploadCount).toBe(1)
    fake.listeners.get('transfer:changed')?.({ id: 't1', status: 'completed' })
    expect(updates.activeUploadCount).toBe(0)
  })
})

describe('when the last check was', () => {
  it('a failed automatic check says when it tried, across starts, until a check succeeds', async () => {
    const yesterday = Date.now() - 30 * 3_600_000
    localStorage.setItem(AUTO_CHECK_KEY, String(yesterday - 86_400_000))
    fake.answers.checkForUpdates = () => status('error', { errorMessage: 'curl: (7) refused' })
    let updates = useUpdatesStore()
    await updates.initialize()
    await vi.waitFor(() => expect(updates.checkFailedAt).not.toBeNull())
    const failedAt = updates.checkFailedAt!
    expect(Number(localStorage.getItem(AUTO_CHECK_FAILURE_KEY))).toBe(failedAt)
    // the program reports no check of its own: the last good one is the earlier run's
    expect(updates.lastCheckedAt).toBe(new Date(yesterday - 86_400_000).toISOString())
    updates.dispose()

    setActivePinia(createPinia())
    updates = useUpdatesStore()
    await updates.initialize()
    expect(updates.checkFailedAt).toBe(failedAt)

    fake.answers.checkForUpdates = () => status('up-to-date', { lastCheckedAt: '2026-12-17T16:40:00Z' })
    expect(await updates.checkForUpdates()).toBe(true)
    expect(updates.checkFailedAt).toBeNull()
    expect(updates.lastCheckedAt).toBe('2026-12-17T16:40:00Z')
    updates.dispose()
  })
})
