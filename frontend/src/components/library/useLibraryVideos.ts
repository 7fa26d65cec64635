// Opening videos from the library: a card's video, or one chosen with the native picker.
import { ref, type Ref } from 'vue'
import { useVideosStore } from '../../stores/videos'

const failureText = (reason: unknown) =>
  reason instanceof Error && reason.message ? reason.message : 'That video could not be opened.'

export function useLibraryVideos(from: () => string, selectionMode: Ref<boolean>) {
  const videos = useVideosStore()
  const openingVideoId = ref<string | null>(null)
  const videoError = ref<string | null>(null)

  async function openLibraryVideo(id: string) {
    if (openingVideoId.value || selectionMode.value) return
    openingVideoId.value = id
    videoError.value = null
    try {
      await videos.openLibraryAndShow(id, from())
    } catch (reason) {
      videoError.value = failureText(reason)
    } finally {
      openingVideoId.value = null
    }
  }

  async function chooseVideo() {
    videoError.value = null
    try {
      const path = await videos.choose()
      if (path) await videos.openAndShow(path, from())
    } catch (reason) {
      videoError.value = failureText(reason)
    }
  }

  return { openingVideoId, videoError, openLibraryVideo, chooseVideo }
}
