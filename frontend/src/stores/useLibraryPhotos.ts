// The library's photos: the list for the current query, loaded page by page, and the single
// photos opened, looked up or reclassified beside it.
import { ref, shallowRef, type Ref } from 'vue'
import { backend } from '../backend'
import type { PhotoListQuery, PhotoOverrideInput, PhotoRecord } from '../model/types'
import { failureText } from '../shared/failureText'

// The first page is small so the first cards show at once; the rest follow in
// large pages until the whole list is there (the native side caps one answer).
export const FIRST_PAGE_SIZE = 500
export const PAGE_SIZE = 10000

function queryKey(query: PhotoListQuery): string {
  return JSON.stringify([
    query.rootId ?? null,
    query.kind ?? null,
    query.media ?? null,
    query.search ?? null,
    query.sort ?? null,
  ])
}

export interface LibraryPhotosHost {
  error: Ref<string | null>
  announce: (text: string) => void
  /** Called when a list is shown: it answers the errors a load is for. */
  clearErrorsALoadAnswers: () => void
}

export function useLibraryPhotos({ error, announce, clearErrorsALoadAnswers }: LibraryPhotosHost) {
  // Shallow: tens of thousands of records are replaced whole, never changed in place.
  const photos = shallowRef<PhotoRecord[]>([])
  const total = ref(0)
  const isLoadingPhotos = ref(false)
  const isOpeningSinglePhoto = ref(false)
  const query = ref<PhotoListQuery>({ sort: 'captured-desc' })

  let photoRequest = 0
  let shownQueryKey: string | null = null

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

  return {
    photos,
    total,
    isLoadingPhotos,
    isOpeningSinglePhoto,
    query,
    loadPhotos,
    openSinglePhoto,
    releaseSinglePhoto,
    findPhoto,
    replacePhoto,
    setOverride,
  }
}
