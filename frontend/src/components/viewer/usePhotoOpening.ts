// Opening the photo the route names: the record from the library, the look kept across the
// exposures of a bracket, and the focus handed back to the rail once the new one is drawn. The
// window's title names the photo whose picture is drawn, not one still loading over it.
import { nextTick, ref, shallowRef, type Ref } from 'vue'
import type { PhotoRecord } from '../../model/types'
import { failureText } from '../../shared/failureText'
import type { useLibraryStore } from '../../stores/library'

type Look = { yaw: number; pitch: number; fov: number }

export interface PhotoOpeningOptions {
  photoId: Ref<string>
  library: ReturnType<typeof useLibraryStore>
  /** A new photo is on the screen: what belonged to the one before goes. */
  onOpened: (found: PhotoRecord) => void
  lookAt: (look: Look) => void
  focusRail: () => void
}

export function usePhotoOpening(options: PhotoOpeningOptions) {
  const photo = shallowRef<PhotoRecord | null>(null)
  /** The photo whose picture the stage draws; the last one while the next is still loading. */
  const shown = shallowRef<PhotoRecord | null>(null)
  const loading = ref(true)
  const loadError = ref<string | null>(null)
  let loadNumber = 0
  let unmounted = false
  let pendingLook: { photoId: string; look: Look } | null = null
  let pendingFocusId: string | null = null

  async function load(id: string) {
    const number = ++loadNumber
    if (pendingLook && pendingLook.photoId !== id) pendingLook = null
    if (pendingFocusId && pendingFocusId !== id) pendingFocusId = null
    const previousPhoto = photo.value
    if (previousPhoto && previousPhoto.id !== id && previousPhoto.isTransient)
      options.library.releaseSinglePhoto(previousPhoto.id).catch(() => {})
    loading.value = true
    loadError.value = null
    try {
      const found = await options.library.findPhoto(id)
      if (unmounted || number !== loadNumber || id !== options.photoId.value) return
      if (!found) throw new Error('')
      options.onOpened(found)
      photo.value = found
    } catch (reason) {
      if (unmounted || number !== loadNumber) return
      // The photo shown before stays no longer: the message stands alone, not over another picture.
      photo.value = null
      shown.value = null
      loadError.value = failureText(reason, 'This photo could not be opened.')
    } finally {
      if (number === loadNumber) loading.value = false
    }
  }

  /** The next exposure opens with this look, and with the rail's focus when the keys chose it. */
  function carryOver(id: string, look: Look | null | undefined, focus: boolean) {
    if (look) pendingLook = { photoId: id, look }
    if (focus) pendingFocusId = id
  }

  /** The stage drew `url`: the photo it shows is the current one once the url is that photo's. */
  function onSourceDrawn(url: string) {
    const current = photo.value
    if (current && (shown.value?.id === current.id || url === current.displayUrl || url === current.sourceUrl)) {
      shown.value = current
      document.title = `${current.fileName} — Lumivora`
    }
  }

  /** The stage's picture of `url` is in at full quality. */
  function onSourceLoaded(url: string) {
    onSourceDrawn(url)
    const current = photo.value
    if (pendingLook && current && pendingLook.photoId === current.id) {
      options.lookAt(pendingLook.look)
      pendingLook = null
    }
    if (pendingFocusId && current && pendingFocusId === current.id) {
      pendingFocusId = null
      void nextTick(options.focusRail)
    }
  }

  return {
    photo,
    shown,
    loading,
    loadError,
    load,
    carryOver,
    onSourceDrawn,
    onSourceLoaded,
    unmounted: () => unmounted,
    dispose: () => (unmounted = true),
  }
}
