// The slideshow of the library view: its set-up dialog, then the player, over the photos
// shown or the ones selected (available photos only, never videos).
import { computed, shallowRef, type Ref } from 'vue'
import type { PhotoRecord } from '../../model/types'
import type { SlideshowSettings } from '../../stores/slideshowSettings'
import { isVideo } from '../stage/brackets'

const slideshowCandidates = (list: readonly PhotoRecord[]) => list.filter((p) => p.isAvailable !== false && !isVideo(p))

export function useLibrarySlideshow(shown: Ref<readonly PhotoRecord[]>, selected: Ref<readonly PhotoRecord[]>) {
  const viewCandidates = computed(() => slideshowCandidates(shown.value))
  const selectionCandidates = computed(() => slideshowCandidates(selected.value))
  const slideshowSetup = shallowRef<{ photos: PhotoRecord[]; fromSelection: boolean } | null>(null)
  const slideshow = shallowRef<{ photos: PhotoRecord[]; settings: SlideshowSettings } | null>(null)

  function setUpSlideshow(fromSelection: boolean) {
    const photos = fromSelection ? selectionCandidates.value : viewCandidates.value
    if (photos.length > 0) slideshowSetup.value = { photos, fromSelection }
  }

  function playSlideshow(settings: SlideshowSettings) {
    const setup = slideshowSetup.value
    slideshowSetup.value = null
    if (setup) slideshow.value = { photos: setup.photos, settings }
  }

  return { viewCandidates, selectionCandidates, slideshowSetup, slideshow, setUpSlideshow, playSlideshow }
}
