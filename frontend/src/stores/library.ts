import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { backend } from '../backend'
import type { LibraryRoot } from '../model/types'
import { failureText } from '../shared/failureText'
import { useLibraryPhotos } from './useLibraryPhotos'
import { useLibraryScans } from './useLibraryScans'

export { FIRST_PAGE_SIZE, PAGE_SIZE } from './useLibraryPhotos'
export type { RootScan } from './useLibraryScans'

export const useLibraryStore = defineStore('library', () => {
  const roots = ref<LibraryRoot[]>([])
  const isLoadingRoots = ref(false)
  const isPickingRoot = ref(false)
  const removingRootId = ref<string | null>(null)
  const error = ref<string | null>(null)
  // A refused folder is met by choosing another, not by loading the list again.
  const errorFromFolderChoice = ref(false)
  const announcement = ref('')
  const initialized = ref(false)

  // The list and the single-photo actions reach callers as they are.
  const photoList = useLibraryPhotos({ error, announce, clearErrorsALoadAnswers })
  const { query, loadPhotos } = photoList
  const { scans, scanNotices, dismissScanNotice, changesSoFar, noteScanStarted, subscribe, dispose } = useLibraryScans({
    roots,
    announce,
    refresh,
  })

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

  async function refresh() {
    await Promise.all([loadRoots(), loadPhotos(query.value)])
  }

  async function initialize(withPhotos = true) {
    if (initialized.value) return
    initialized.value = true
    await subscribe()
    await Promise.all([loadRoots(), withPhotos ? loadPhotos(query.value) : Promise.resolve()])
  }

  async function addRoot() {
    if (isPickingRoot.value) return
    isPickingRoot.value = true
    try {
      dismissError()
      const asked = changesSoFar()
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
      const asked = changesSoFar()
      const root = await backend.locateLibraryRoot(rootId)
      if (!root) return
      roots.value = roots.value.map((entry) => (entry.id === root.id ? root : entry))
      noteScanStarted(root.id, asked)
      announce(`${root.name} is available again.`)
    } catch (reason) {
      error.value = failureText(reason, 'That folder could not be located.')
    }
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

  return {
    ...photoList,
    roots,
    isLoadingRoots,
    isPickingRoot,
    removingRootId,
    error,
    errorFromFolderChoice,
    dismissError,
    scanNotices,
    dismissScanNotice,
    announcement,
    initialized,
    scans,
    availablePhotoCount,
    initialize,
    loadRoots,
    refresh,
    addRoot,
    removeRoot,
    locateRoot,
    dispose,
  }
})
