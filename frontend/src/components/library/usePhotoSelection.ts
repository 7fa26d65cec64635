// The library screen's selection: ids in the order they were picked, with a
// copy of each selected photo so the selection outlives a filter that hides it.
import { computed, ref, shallowRef } from 'vue'
import type { PhotoRecord } from '../../model/types'
import { isVideo } from '../stage/brackets'

export const VIDEO_NOT_SELECTABLE = 'Videos play in their own player, so they can’t be selected.'
export const UNAVAILABLE_NOT_SELECTABLE = 'This photo’s file is unavailable, so it can’t be selected.'

/** Why a photo cannot be selected, or null. */
export function selectionBlockReason(photo: PhotoRecord): string | null {
  if (isVideo(photo)) return VIDEO_NOT_SELECTABLE
  if (photo.isAvailable === false) return UNAVAILABLE_NOT_SELECTABLE
  return null
}

export function usePhotoSelection() {
  const ids = ref<string[]>([])
  const remembered = shallowRef(new Map<string, PhotoRecord>())

  const selectedIds = computed(() => new Set(ids.value))
  const photos = computed(() => ids.value.map((id) => remembered.value.get(id)).filter((p): p is PhotoRecord => !!p))

  /** Toggles the photo; answers the live-region sentence. */
  function toggle(photo: PhotoRecord | undefined, id: string): string {
    const next = new Map(remembered.value)
    const selected = !ids.value.includes(id)
    if (selected) {
      ids.value = [...ids.value, id]
      if (photo) next.set(id, photo)
    } else {
      ids.value = ids.value.filter((entry) => entry !== id)
      next.delete(id)
    }
    remembered.value = next
    const count = ids.value.length
    const name = photo?.fileName ?? 'Photo'
    return `${name} ${selected ? 'selected' : 'deselected'}. ${count} ${count === 1 ? 'photo' : 'photos'} selected.`
  }

  /** Keeps the remembered copies current when the list brings newer records. */
  function refresh(list: readonly PhotoRecord[]) {
    if (ids.value.length === 0) return
    let next: Map<string, PhotoRecord> | null = null
    for (const photo of list) {
      if (selectedIds.value.has(photo.id) && remembered.value.get(photo.id) !== photo) {
        next ??= new Map(remembered.value)
        next.set(photo.id, photo)
      }
    }
    if (next) remembered.value = next
  }

  function clear() {
    ids.value = []
    remembered.value = new Map()
  }

  return { ids, selectedIds, photos, toggle, refresh, clear }
}
