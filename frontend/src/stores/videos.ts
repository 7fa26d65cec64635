import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import { backend, type Backend } from '../backend'
import type { VideoSession } from '../model/types'

/** Shows an opened session's page; false when the page did not change. */
export type ShowVideoPage = (sessionId: string, from: string) => Promise<boolean>

/** What finding a tour in a video asks of the native side. */
export const tourScenes: Pick<
  Backend,
  | 'findTourScenes'
  | 'cancelTourScenes'
  | 'pickTourScenes'
  | 'renderTourScenes'
  | 'saveTourPhotos'
  | 'discardTour'
  | 'revealSnapshot'
  | 'subscribe'
> = backend

export const useVideosStore = defineStore('videos', () => {
  const sessions = reactive(new Map<string, VideoSession>())
  const isOpening = ref(false)
  const isChoosing = ref(false)
  // The shell installs the navigation so this store stays free of the router.
  let showPage: ShowVideoPage = async () => false

  async function choose(): Promise<string | null> {
    if (isChoosing.value) return null
    isChoosing.value = true
    try {
      return await backend.chooseVideo()
    } finally {
      isChoosing.value = false
    }
  }

  function close(id: string) {
    sessions.delete(id)
    backend.closeVideo(id).catch((error) => console.warn('[video] close', { error: String(error) }))
  }

  async function show(open: () => Promise<VideoSession>, from: string): Promise<VideoSession> {
    if (isOpening.value) throw new Error('A video is already being opened.')
    isOpening.value = true
    let session: VideoSession
    try {
      session = await open()
    } finally {
      isOpening.value = false
    }
    sessions.set(session.id, session)
    const shown = await showPage(session.id, from).catch(() => false)
    if (!shown) {
      close(session.id)
      throw new Error(`${session.fileName} was not opened.`)
    }
    return session
  }

  return {
    sessions,
    isOpening,
    isChoosing,
    choose,
    close,
    get: (id: string) => sessions.get(id) ?? null,
    showPagesWith: (show: ShowVideoPage) => {
      showPage = show
    },
    saveThumbnail: (photoId: string, fingerprint: string, jpeg: Uint8Array) =>
      backend.saveVideoThumbnail(photoId, fingerprint, jpeg),
    openAndShow: (path: string, from: string) => show(() => backend.openVideo(path), from),
    openLibraryAndShow: (photoId: string, from: string) => show(() => backend.openLibraryVideo(photoId), from),
  }
})
