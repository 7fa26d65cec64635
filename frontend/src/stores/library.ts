import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { backend } from '../backend'
import type { LibraryRoot, PhotoListQuery, PhotoOverrideInput, PhotoRecord } from '../model/types'
import { failureText } from '../shared/failureText'

const CHANGE_DEBOUNCE_MS = 240
// The first page is small so the first cards show at once; the rest follow in
// large pages until the whole list is there (the native side caps one answer).
export const FIRST_PAGE_SIZE = 500
export const PAGE_SIZE = 10000

/** A folder scan the page knows to be running: files found so far, and how many were read. */
export interface RootScan {
  rootId: string
  /** Null while the folder is still being listed. */
  discovered: number | null
  scanned: number
}

// The last events a scan pass sends: after one, its photos are in the next list.
const SCAN_ENDS = new Set(['scanComplete', 'scanPartial', 'error'])

function queryKey(query: PhotoListQuery): string {
  return JSON.stringify([
    query.rootId ?? null,
    query.kind ?? null,
    query.media ?? null,
    query.search ?? null,
    query.sort ?? null,
  ])
}

export const useLibraryStore = defineStore('library', () => {
  const roots = ref<LibraryRoot[]>([])
  // Shallow: tens of thousands of records are replaced whole, never changed in place.
  const photos = shallowRef<PhotoRecord[]>([])
  const total = ref(0)
  const isLoadingRoots = ref(false)
  const isLoadingPhotos = ref(false)
  const isPickingRoot = ref(false)
  const isOpeningSinglePhoto = ref(false)
  const removingRootId = ref<string | null>(null)
  const error = ref<string | null>(null)
  // A refused folder is met by choosing another, not by loading the list again.
  const errorFromFolderChoice = ref(false)
  const announcement = ref('')
  // What the last scan of a root had to say (a pass the computer could not finish), by root id.
  const scanNotices = ref<Record<string, string>>({})
  const query = ref<PhotoListQuery>({ sort: 'captured-desc' })
  const initialized = ref(false)
  // Running scans by root; one that ended stays until the list loaded after it is shown.
  const scans = ref<Record<string, RootScan>>({})
  let endedScans: RootScan[] = []
  // Counts change events; a root's last scan end is kept so that a scan which ended before its
  // folder's answer arrived is not taken as running.
  let changeCount = 0
  const scanEndedAt = new Map<string, number>()

  let photoRequest = 0
  let shownQueryKey: string | null = null
  let changeTimer: ReturnType<typeof setTimeout> | null = null
  const unsubscribers: (() => void)[] = []

  const availablePhotoCount = computed(() =>
    roots.value.filter((root) => root.availability !== 'unavailable').reduce((sum, root) => sum + root.photoCount, 0),
  )

  function announce(text: string) {
    announcement.value = text
  }

  function replaceRoot(root: LibraryRoot) {
    roots.value = [...roots.value.filter((entry) => entry.id !== root.id), root]
  }

  async function loadRoots() {
    isLoadingRoots.value = true
    try {
      roots.value = await backend.listLibraryRoots()
    } catch (reason) {
      error.value = failureText(reason, 'Your library folders could not be loaded.')
    } finally {
      isLoadingRoots.value = false
    }
  }

  /**
   * Loads the whole list for a query, page by page. A new query shows its
   * first page at once and grows as pages arrive; a reload of the shown query
   * keeps the shown list until the new one is complete, so the grid never
   * shrinks under the user.
   */
  async function loadPhotos(next: PhotoListQuery = query.value) {
    const reload = shownQueryKey !== null && queryKey(next) === shownQueryKey
    query.value = next
    const request = ++photoRequest
    isLoadingPhotos.value = true
    try {
      const collected: PhotoRecord[] = []
      const seen = new Set<string>()
      let reported = 0
      for (let offset = 0; ;) {
        const limit = offset === 0 ? FIRST_PAGE_SIZE : PAGE_SIZE
        const answer = await backend.listPhotos({ ...next, limit, offset })
        if (request !== photoRequest) return
        // A list that changed between pages may repeat a record; the next change event reloads it.
        for (const item of answer.items) {
          if (!seen.has(item.id)) {
            seen.add(item.id)
            collected.push(item)
          }
        }
        reported = answer.total
        offset += answer.items.length
        const complete = answer.items.length === 0 || offset >= answer.total
        if (!reload || complete) {
          photos.value = complete ? collected : collected.slice()
          total.value = Math.max(reported, collected.length)
          shownQueryKey = queryKey(next)
          clearErrorsALoadAnswers()
        }
        if (complete) break
      }
      announce(`${total.value} ${total.value === 1 ? 'photo' : 'photos'} shown.`)
    } catch (reason) {
      if (request !== photoRequest) return
      error.value = failureText(reason, 'Photos could not be loaded.')
      photos.value = []
      total.value = 0
      shownQueryKey = null
    } finally {
      if (request === photoRequest) isLoadingPhotos.value = false
    }
  }

  async function refresh() {
    await Promise.all([loadRoots(), loadPhotos(query.value)])
  }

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

  async function initialize(withPhotos = true) {
    if (initialized.value) return
    initialized.value = true
    await subscribe()
    await Promise.all([loadRoots(), withPhotos ? loadPhotos(query.value) : Promise.resolve()])
  }

  async function openSinglePhoto(path: string): Promise<PhotoRecord> {
    if (isOpeningSinglePhoto.value) throw new Error('A photo is already being opened.')
    isOpeningSinglePhoto.value = true
    try {
      const photo = await backend.openSinglePhoto(path)
      announce(`${photo.fileName} was opened.`)
      return photo
    } catch (reason) {
      const message = failureText(reason, 'That photo could not be opened.')
      error.value = message
      announce(message)
      throw reason
    } finally {
      isOpeningSinglePhoto.value = false
    }
  }

  async function addRoot() {
    if (isPickingRoot.value) return
    isPickingRoot.value = true
    try {
      dismissError()
      const asked = changeCount
      const root = await backend.addLibraryRoot()
      if (!root) return
      replaceRoot(root)
      // Its first scan starts now; the first count comes once the folder is listed.
      noteScanStarted(root.id, asked)
      announce(`${root.name} was added to your library.`)
    } catch (reason) {
      error.value = failureText(reason, 'That folder could not be added.')
      errorFromFolderChoice.value = true
    } finally {
      isPickingRoot.value = false
    }
  }

  async function removeRoot(rootId: string): Promise<boolean> {
    if (removingRootId.value !== null) return false
    removingRootId.value = rootId
    const name = roots.value.find((root) => root.id === rootId)?.name ?? 'Folder'
    try {
      await backend.removeLibraryRoot(rootId)
      roots.value = roots.value.filter((root) => root.id !== rootId)
      const next = { ...query.value }
      if (next.rootId === rootId) delete next.rootId
      // The reload announces its count; the removal's own sentence must be the last word.
      await loadPhotos(next)
      announce(`${name} was removed from Lumivora. Its files remain on your device.`)
      return true
    } catch (reason) {
      error.value = failureText(
        reason,
        'That folder could not be removed from Lumivora. Nothing was changed on your device.',
      )
      return false
    } finally {
      removingRootId.value = null
    }
  }

  async function locateRoot(rootId: string) {
    try {
      const asked = changeCount
      const root = await backend.locateLibraryRoot(rootId)
      if (!root) return
      roots.value = roots.value.map((entry) => (entry.id === root.id ? root : entry))
      noteScanStarted(root.id, asked)
      announce(`${root.name} is available again.`)
    } catch (reason) {
      error.value = failureText(reason, 'That folder could not be located.')
    }
  }

  function releaseSinglePhoto(photoId: string) {
    return backend.releaseTransientPhoto(photoId)
  }

  function findPhoto(photoId: string) {
    return backend.getPhoto(photoId)
  }

  function replacePhoto(photo: PhotoRecord) {
    photos.value = photos.value.map((entry) => (entry.id === photo.id ? photo : entry))
  }

  async function setOverride(input: PhotoOverrideInput) {
    const photo = await backend.setPhotoOverride(input)
    replacePhoto(photo)
    announce(`${photo.fileName} is now classified as ${photo.kind}.`)
    return photo
  }

  // A list that loads answers a failed load and what its Try again was for, not a refused
  // folder choice: that keeps its own Dismiss, and a scan's refresh must not take it away.
  function clearErrorsALoadAnswers() {
    if (!errorFromFolderChoice.value) dismissError()
  }

  function dismissError() {
    error.value = null
    errorFromFolderChoice.value = false
  }

  function dispose() {
    for (const stop of unsubscribers.splice(0)) stop()
    if (changeTimer) clearTimeout(changeTimer)
    changeTimer = null
  }

  return {
    roots,
    photos,
    total,
    isLoadingRoots,
    isLoadingPhotos,
    isPickingRoot,
    isOpeningSinglePhoto,
    removingRootId,
    error,
    errorFromFolderChoice,
    dismissError,
    scanNotices,
    dismissScanNotice,
    announcement,
    query,
    initialized,
    scans,
    availablePhotoCount,
    initialize,
    loadRoots,
    loadPhotos,
    refresh,
    openSinglePhoto,
    addRoot,
    removeRoot,
    locateRoot,
    findPhoto,
    releaseSinglePhoto,
    replacePhoto,
    setOverride,
    dispose,
  }
})
