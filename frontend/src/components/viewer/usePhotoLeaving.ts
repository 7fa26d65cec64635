// Leaving a photo with an edit or a share under way: the route guards, the page's unload, the
// window's close request, and the editor's events from the native side.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { onBeforeRouteLeave, onBeforeRouteUpdate } from 'vue-router'
import type { PhotoRecord } from '../../model/types'
import { desktopShell } from '../../commands/desktopCommands'
import type { useLibraryStore } from '../../stores/library'
import type SharePhotoDialog from '../cloud/SharePhotoDialog.vue'
import type { useEditorSession } from '../editor/session/useEditorSession'

export interface PhotoLeavingOptions {
  editor: ReturnType<typeof useEditorSession>
  photo: Ref<PhotoRecord | null>
  shareOpen: () => boolean
  shareDialog: () => InstanceType<typeof SharePhotoDialog> | null
  library: Pick<ReturnType<typeof useLibraryStore>, 'findPhoto' | 'replacePhoto'>
  clearNotice: () => void
  unsubscribers: (() => void)[]
}

export function usePhotoLeaving(options: PhotoLeavingOptions) {
  const { editor } = options

  function onBeforeUnload(event: BeforeUnloadEvent) {
    if (editor.unsaved.value || editor.saving.value || options.shareDialog()?.hasActiveTransfer()) {
      event.preventDefault()
      event.returnValue = ''
    }
  }

  async function guardNavigation(to: Parameters<typeof editor.guard>[0]) {
    if (editor.editing.value || editor.opening.value) return await editor.guard(to)
    if (options.shareOpen()) return (await options.shareDialog()?.requestCloseForNavigation()) === true
    return true
  }

  // The desktop window asked the page before closing and was told to stay: the same questions as
  // leaving the photo, then the window is asked to close again.
  let windowCloseAsked = false
  async function onWindowCloseRequested() {
    if (windowCloseAsked) return
    windowCloseAsked = true
    try {
      const share = options.shareDialog()
      const allowed =
        editor.editing.value || editor.opening.value
          ? await editor.guardWindowClose()
          : !share?.hasActiveTransfer() || (await share.requestCloseForNavigation()) === true
      if (allowed) await desktopShell.closeWindow()
    } catch {
      // The window stays open; closing it again asks again.
    } finally {
      windowCloseAsked = false
    }
  }

  onBeforeRouteLeave((to) => guardNavigation(to))
  onBeforeRouteUpdate((to) => guardNavigation(to))

  async function refetchEdited(payload: unknown) {
    const id = (payload as { photoId?: string } | null)?.photoId
    if (!id || id !== options.photo.value?.id) return
    try {
      const fresh = await options.library.findPhoto(id)
      if (fresh && options.photo.value?.id === id) {
        options.photo.value = fresh
        options.library.replacePhoto(fresh)
        options.clearNotice()
      }
    } catch {
      // The record shown stays; the next load brings the new rendition.
    }
  }

  async function subscribeEditorEvents() {
    const currentPhotoId = () => options.photo.value?.id
    options.unsubscribers.push(
      await desktopShell.subscribe('photo:edit-progress', (payload) => editor.onProgress(payload)),
      await desktopShell.subscribe('photo:edit-rendered', (payload) => void refetchEdited(payload)),
      await desktopShell.subscribe('photo:edit-preview-rendered', (payload) =>
        editor.previews.onPreviewRendered(payload),
      ),
      await desktopShell.subscribe('photo:edit-filmstrips-rendered', (payload) =>
        editor.previews.onFilmstripsRendered(payload, currentPhotoId()),
      ),
      await desktopShell.subscribe('window://close-requested', () => void onWindowCloseRequested()),
    )
  }

  onMounted(() => window.addEventListener('beforeunload', onBeforeUnload))
  onBeforeUnmount(() => window.removeEventListener('beforeunload', onBeforeUnload))
  return { subscribeEditorEvents }
}
