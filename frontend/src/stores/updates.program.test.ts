// The updates store against the real program and a local release server: the store's checks,
// downloads and settings go through the real command bridge, and it follows the real
// "updater:changed" events. The cases run in order on one program, as a user would go.
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { DesktopBackend, type ShellWindow } from '../backend/desktop'
import {
  programBridge,
  programBuilt,
  startProgram,
  startReleaseServer,
  type Program,
  type ReleaseServer,
} from '../backend/testing/program'

const HOUR = 3_600_000
let program: Program
let releases: ReleaseServer
let real: DesktopBackend

// The stores reach the page's one adapter; here it is the real adapter of the started program.
vi.mock('../backend', () => ({
  backend: new Proxy({}, { get: (_, name) => Reflect.get(real, name, real)?.bind?.(real) }),
}))

const { useUpdatesStore, AUTO_CHECK_KEY, AUTO_CHECK_FAILURE_KEY } = await import('./updates')
const { useSettingsStore } = await import('./settings')

/** A page load: fresh stores with the program's settings, then the store's start. */
async function loadPage() {
  setActivePinia(createPinia())
  const settings = useSettingsStore()
  settings.settings = await real.getSettings()
  const updates = useUpdatesStore()
  await updates.initialize()
  return { updates, settings }
}

describe.skipIf(!programBuilt)('the updates store through the real updater', () => {
  beforeAll(async () => {
    releases = await startReleaseServer()
    program = await startProgram({ ...releases.env, APPIMAGE: '' })
    real = new DesktopBackend(programBridge(program.page), {} as ShellWindow)
  }, 120_000)

  afterAll(async () => {
    await program?.stop()
    await releases?.stop()
  }, 60_000)

  beforeEach(() => {
    vi.restoreAllMocks()
  })

  it('checks at start, offers the signed release, and Later hides it until the user checks', async () => {
    localStorage.clear()
    const { updates } = await loadPage()
    // The check's time is kept once its answer is in, a moment after the state shows it.
    await vi.waitFor(
      () => {
        expect(updates.update.state).toBe('available')
        expect(Number(localStorage.getItem(AUTO_CHECK_KEY))).toBeGreaterThan(Date.now() - HOUR)
      },
      { timeout: 60_000 },
    )
    expect(updates.availableVersion).toBe('0.7.0')
    expect(updates.update.deliveryMode).toBe('download-page')
    expect(updates.updatesFromDownloadPage).toBe(true)
    expect(updates.updateNoticePhase).toBe('offer')
    expect(updates.showUpdateNotice).toBe(true)
    expect(updates.announcement).toBe('Lumivora 0.7.0 is available.')

    updates.hideUpdateNotice()
    expect(updates.showUpdateNotice).toBe(false)
    expect(updates.hasPendingUpdate).toBe(true)
    expect(await updates.checkForUpdates()).toBe(true)
    expect(updates.showUpdateNotice).toBe(true)
  })

  it('keeps a skipped version in the stored settings until the user resumes it', async () => {
    const { updates, settings } = await loadPage()
    await updates.skipAvailableVersion()
    expect((await real.getSettings()).skippedVersion).toBe('0.7.0')
    expect(updates.announcement).toBe('Lumivora 0.7.0 will be skipped.')
    expect(updates.showUpdateNotice).toBe(false)
    expect(updates.hasPendingUpdate).toBe(false)

    // A new page load still skips it.
    const again = await loadPage()
    expect(again.updates.isSkipped).toBe(true)
    expect(again.updates.showUpdateNotice).toBe(false)

    await again.updates.resumeSkippedVersion()
    expect((await real.getSettings()).skippedVersion).toBe('')
    expect(again.updates.showUpdateNotice).toBe(true)
    expect(settings.settings.skippedVersion).toBe('0.7.0') // the old page's store is not the new one
  })

  it('follows a download through its progress to a verified installer', async () => {
    const { updates } = await loadPage()
    const phases: string[] = []
    const percents: number[] = []
    const seen = () => {
      if (updates.updateNoticePhase && phases.at(-1) !== updates.updateNoticePhase)
        phases.push(updates.updateNoticePhase)
      if (updates.downloadPercent !== null) percents.push(updates.downloadPercent)
    }
    const { watch } = await import('vue')
    const stop = watch(() => updates.update, seen, { flush: 'sync' })
    await updates.downloadUpdate()
    stop()
    expect(updates.error).toBeNull()
    expect(phases[0]).toBe('progress')
    expect(phases.at(-1)).toBe('ready')
    expect(percents.length).toBeGreaterThan(0)
    expect(percents).toEqual([...percents].sort((a, b) => a - b))
    expect(Math.max(...percents)).toBeLessThanOrEqual(100)
    expect(updates.isDownloaded).toBe(true)
    expect(updates.update.installerSha256).toMatch(/^[0-9a-f]{64}$/)
    expect(updates.announcement).toBe('Update verified and ready to install.')
  })

  it('Later in the ready phase hides the notice until the phase changes', async () => {
    const { updates } = await loadPage()
    expect(updates.updateNoticePhase).toBe('ready')
    updates.hideUpdateNotice()
    expect(updates.showUpdateNotice).toBe(false)
    // This copy does not run as an AppImage: the native install refuses and says where to go.
    await updates.installDownloadedUpdate()
    expect(updates.error).toMatch(/get the new version from the download page$/)
    await vi.waitFor(() => expect(updates.updateNoticePhase).toBe('error'))
    expect(updates.showUpdateNotice).toBe(true)
    expect(updates.installLabel).toBe('Open installer')
  })

  it('checks automatically at most once a day, only when chosen, and hourly after a failure', async () => {
    const check = vi.spyOn(real, 'checkForUpdates')
    localStorage.setItem(AUTO_CHECK_KEY, String(Date.now() - 23 * HOUR))
    await loadPage()
    expect(check).not.toHaveBeenCalled()

    localStorage.setItem(AUTO_CHECK_KEY, String(Date.now() - 25 * HOUR))
    await real.updateSettings({ checkForUpdatesAutomatically: false })
    const off = await loadPage()
    expect(check).not.toHaveBeenCalled()

    // Switching automatic checks on runs the check that is due.
    await releases.control('fail')
    await off.settings.save({ checkForUpdatesAutomatically: true })
    const failing = off
    await vi.waitFor(() => expect(localStorage.getItem(AUTO_CHECK_FAILURE_KEY)).not.toBeNull(), { timeout: 60_000 })
    expect(check).toHaveBeenCalledTimes(1)
    expect(failing.updates.error).toBe('Could not fetch a valid release JSON from the remote')
    failing.updates.dispose()

    // A page loaded 59 minutes 59.5 seconds after the failure tries again half a second later.
    await releases.control('serve')
    localStorage.setItem(AUTO_CHECK_FAILURE_KEY, String(Date.now() - HOUR + 500))
    check.mockClear()
    const { updates } = await loadPage()
    expect(check).not.toHaveBeenCalled()
    await vi.waitFor(() => expect(localStorage.getItem(AUTO_CHECK_FAILURE_KEY)).toBeNull(), { timeout: 60_000 })
    expect(check).toHaveBeenCalledTimes(1)
    expect(Number(localStorage.getItem(AUTO_CHECK_KEY))).toBeGreaterThan(Date.now() - HOUR)
    expect(updates.error).toBeNull()
  })
})
