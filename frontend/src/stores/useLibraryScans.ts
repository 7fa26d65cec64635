// The library's folder scans as the page follows them: the change and progress events, the
// running scans and what the last one of each root had to say, and the reload a change asks for.
import { ref, type Ref } from 'vue'
import { backend } from '../backend'
import type { LibraryRoot } from '../model/types'

const CHANGE_DEBOUNCE_MS = 240

/** A folder scan the page knows to be running: files found so far, and how many were read. */
export interface RootScan {
  rootId: string
  /** Null while the folder is still being listed. */
  discovered: number | null
  scanned: number
}

// The last events a scan pass sends: after one, its photos are in the next list.
const SCAN_ENDS = new Set(['scanComplete', 'scanPartial', 'error'])

export interface LibraryScansHost {
  roots: Ref<LibraryRoot[]>
  announce: (text: string) => void
  /** Reloads the folders and the list; a change event asks for it once the events pause. */
  refresh: () => Promise<void>
}

export function useLibraryScans({ roots, announce, refresh }: LibraryScansHost) {
  // What the last scan of a root had to say (a pass the computer could not finish), by root id.
  const scanNotices = ref<Record<string, string>>({})
  // Running scans by root; one that ended stays until the list loaded after it is shown.
  const scans = ref<Record<string, RootScan>>({})
  let endedScans: RootScan[] = []
  // Counts change events; a root's last scan end is kept so that a scan which ended before its
  // folder's answer arrived is not taken as running.
  let changeCount = 0
  const scanEndedAt = new Map<string, number>()

  let changeTimer: ReturnType<typeof setTimeout> | null = null
  const unsubscribers: (() => void)[] = []

  function noteScan(scan: RootScan) {
    scans.value = { ...scans.value, [scan.rootId]: scan }
  }

  /** Forgets the given ended scans, unless another pass of the root began since. */
  function forgetScans(ended: RootScan[]) {
    const next = { ...scans.value }
    for (const scan of ended) if (next[scan.rootId] === scan) delete next[scan.rootId]
    scans.value = next
  }

  function scheduleRefresh() {
    if (changeTimer) clearTimeout(changeTimer)
    changeTimer = setTimeout(() => {
      changeTimer = null
      const ended = endedScans
      endedScans = []
      void refresh().finally(() => forgetScans(ended))
    }, CHANGE_DEBOUNCE_MS)
  }

  function noteScanOutcome(payload: unknown) {
    const change = (payload ?? {}) as { rootId?: unknown; reason?: unknown; message?: unknown }
    if (typeof change.rootId !== 'string') return
    const { [change.rootId]: _, ...others } = scanNotices.value
    if (typeof change.message === 'string' && change.message) {
      scanNotices.value = { ...others, [change.rootId]: change.message }
      announce(change.message)
    } else if (change.reason === 'scanComplete') {
      scanNotices.value = others
    }
  }

  function dismissScanNotice(rootId: string) {
    const { [rootId]: _, ...others } = scanNotices.value
    scanNotices.value = others
  }

  function onChanged(payload: unknown) {
    noteScanOutcome(payload)
    const change = payload as { rootId?: string; reason?: string } | null
    changeCount += 1
    if (change?.rootId && SCAN_ENDS.has(change.reason ?? '')) {
      scanEndedAt.set(change.rootId, changeCount)
      const scan = scans.value[change.rootId]
      if (scan) endedScans.push(scan)
    }
    scheduleRefresh()
  }

  /** The mark to take before asking for a folder whose answer starts a scan. */
  function changesSoFar() {
    return changeCount
  }

  /** A scan the native side starts with an answer (a folder added or located). */
  function noteScanStarted(rootId: string, asked: number) {
    if (!scans.value[rootId] && (scanEndedAt.get(rootId) ?? 0) <= asked)
      noteScan({ rootId, discovered: null, scanned: 0 })
  }

  function onScanProgress(payload: unknown) {
    const progress = payload as { rootId?: string; scanned?: number; discovered?: number }
    const name = roots.value.find((root) => root.id === progress.rootId)?.name ?? 'Folder'
    announce(`${name}: scanned ${progress.scanned ?? 0}, found ${progress.discovered ?? 0} photos.`)
    if (progress.rootId)
      noteScan({ rootId: progress.rootId, discovered: progress.discovered ?? 0, scanned: progress.scanned ?? 0 })
  }

  async function subscribe() {
    const results = await Promise.allSettled([
      backend.subscribe('library:changed', onChanged),
      backend.subscribe('library:scan-progress', onScanProgress),
    ])
    for (const result of results) {
      if (result.status === 'fulfilled') unsubscribers.push(result.value)
      else console.warn('[library] subscribe', { error: String(result.reason) })
    }
  }

  function dispose() {
    for (const stop of unsubscribers.splice(0)) stop()
    if (changeTimer) clearTimeout(changeTimer)
    changeTimer = null
  }

  return { scans, scanNotices, dismissScanNotice, changesSoFar, noteScanStarted, subscribe, dispose }
}
