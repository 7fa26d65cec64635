// Slideshow settings and the music chosen for every slideshow of this page's life.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { backend } from '../backend'
import { loadSettings, normaliseSettings, storeSettings, type SlideshowSettings } from './slideshowSettings'
import { failureText } from '../shared/failureText'

export interface SlideshowMusicChoice {
  name: string
  /** A temporary object address of the music bytes. */
  url: string
}

export const useSlideshowStore = defineStore('slideshow', () => {
  const settings = ref<SlideshowSettings>(loadSettings())
  const music = shallowRef<SlideshowMusicChoice | null>(null)
  const isChoosingMusic = ref(false)
  const musicError = ref<string | null>(null)

  function saveSettings(next: SlideshowSettings) {
    settings.value = { ...next }
    storeSettings(normaliseSettings(next))
  }

  function releaseMusic() {
    if (music.value) URL.revokeObjectURL(music.value.url)
    music.value = null
  }

  async function chooseMusic() {
    if (isChoosingMusic.value) return
    isChoosingMusic.value = true
    try {
      const picked = await backend.chooseSlideshowMusic()
      if (!picked) return
      musicError.value = null
      releaseMusic()
      music.value = { name: picked.name, url: URL.createObjectURL(picked.data) }
    } catch (reason) {
      musicError.value = failureText(reason, 'The music file could not be opened.')
    } finally {
      isChoosingMusic.value = false
    }
  }

  function clearMusic() {
    musicError.value = null
    releaseMusic()
  }

  return { settings, music, isChoosingMusic, musicError, saveSettings, chooseMusic, clearMusic }
})
