// The photos around the one shown: its bracket, the filmstrip of its neighbours, and moving
// to them without leaving the viewer.
import { computed, type ComputedRef, type Ref } from 'vue'
import type { RouteLocationNormalizedLoaded, Router } from 'vue-router'
import type { PhotoRecord } from '../../model/types'
import type { useLibraryStore } from '../../stores/library'
import { groupBrackets, photosOnly } from '../stage/brackets'

export interface PhotoNeighboursOptions {
  route: RouteLocationNormalizedLoaded
  router: Router
  library: ReturnType<typeof useLibraryStore>
  photo: Ref<PhotoRecord | null>
  /** The photo whose picture is drawn: the counter names it while the next one loads. */
  shown: Ref<PhotoRecord | null>
  busy: ComputedRef<boolean>
}

export function usePhotoNeighbours(options: PhotoNeighboursOptions) {
  const { route, router, photo } = options
  const standalone = computed(() => route.query.standalone === '1')
  const returnPath = computed(() => {
    const from = route.query.from
    return typeof from === 'string' && from.startsWith('/') && !from.startsWith('//') ? from : '/library'
  })
  const grouped = computed(() => groupBrackets(photosOnly(options.library.photos)))
  const group = computed(() =>
    standalone.value || !photo.value ? null : (grouped.value.groups.get(photo.value.id) ?? null),
  )
  const representative = computed(() => group.value?.members[0] ?? photo.value)
  const positionOf = (record: PhotoRecord | null | undefined) => {
    if (standalone.value || !record) return -1
    const first = grouped.value.groups.get(record.id)?.members[0] ?? record
    return grouped.value.photos.findIndex((p) => p.id === first.id)
  }
  const position = computed(() => positionOf(representative.value))
  const shownPosition = computed(() => {
    const at = positionOf(options.shown.value)
    return at >= 0 ? at : position.value
  })
  const previous = computed(() => (position.value > 0 ? grouped.value.photos[position.value - 1] : null))
  const next = computed(() =>
    position.value >= 0 && position.value < grouped.value.photos.length - 1
      ? grouped.value.photos[position.value + 1]
      : null,
  )
  const filmstrip = computed(() => {
    if (standalone.value || position.value < 0) return []
    const list = grouped.value.photos
    return list.slice(Math.max(0, position.value - 4), position.value + 5)
  })

  function goBack() {
    void router.push(returnPath.value)
  }

  function goTo(target: PhotoRecord | null) {
    if (!target || options.busy.value) return
    void router.push({ name: 'photo', params: { photoId: target.id }, query: { from: returnPath.value } })
  }

  /** Another exposure of the bracket, in place of this one in the history. */
  function replaceWith(id: string) {
    void router.replace({ name: 'photo', params: { photoId: id }, query: route.query })
  }

  return {
    standalone,
    returnPath,
    grouped,
    group,
    representative,
    position,
    shownPosition,
    previous,
    next,
    filmstrip,
    goBack,
    goTo,
    replaceWith,
  }
}
