// The library view's state as it stands in the route: folder, filters, search, sort, selection
// mode and the remembered scroll place, read from the address and written back to it.
import { computed, onBeforeUnmount } from 'vue'
import { useRoute, useRouter, type LocationQueryRaw } from 'vue-router'
import type { PhotoListQuery } from '../../model/types'

const SCROLL_DELAY_MS = 260

export type QueryChange = Record<string, string | undefined>
export type QueryMode = 'push' | 'replace'

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return allowed.includes(value as T) ? (value as T) : undefined
}

export function useLibraryQuery() {
  const route = useRoute()
  const router = useRouter()
  let scrollTimer: ReturnType<typeof setTimeout> | null = null

  const rootId = computed(() =>
    typeof route.params.rootId === 'string' && route.params.rootId ? route.params.rootId : undefined,
  )
  const kind = computed(() => oneOf(route.query.kind, ['sphere360', 'partial', 'standard'] as const))
  const media = computed(() => oneOf(route.query.media, ['photo', 'video'] as const))
  const searchText = computed(() => (typeof route.query.q === 'string' ? route.query.q : ''))
  const sort = computed(() => oneOf(route.query.sort, ['modified-desc', 'name-asc'] as const) ?? 'captured-desc')
  const initialScroll = computed(() => {
    const value = Number.parseInt(String(route.query.scroll ?? ''), 10)
    return Number.isFinite(value) && value > 0 ? value : 0
  })
  const selectionMode = computed(() => route.query.select === '1')
  const filtered = computed(() => !!kind.value || !!media.value || searchText.value.trim() !== '')

  const listQuery = computed<PhotoListQuery>(() => ({
    rootId: rootId.value,
    kind: kind.value,
    media: media.value,
    search: searchText.value || undefined,
    sort: sort.value,
  }))
  // One string per view of the library: another view starts the grid at its top.
  const listKey = computed(() => JSON.stringify(listQuery.value))

  /** Writes a change into the address; any change but the scroll itself forgets the scroll place. */
  function writeQuery(change: QueryChange, mode: QueryMode, dropScroll = true) {
    const next: LocationQueryRaw = { ...route.query, ...change }
    if (dropScroll) delete next.scroll
    for (const key of Object.keys(next))
      if (next[key] === undefined || next[key] === '' || next[key] === null) delete next[key]
    const target = { name: 'library', params: route.params, query: next }
    void (mode === 'push' ? router.push(target) : router.replace(target))
  }

  /** Keeps the grid's place in the address once scrolling settles, so a reload returns to it. */
  function rememberScroll(top: number) {
    if (scrollTimer) clearTimeout(scrollTimer)
    scrollTimer = setTimeout(() => {
      scrollTimer = null
      const rounded = Math.round(top)
      writeQuery({ scroll: rounded > 0 ? String(rounded) : undefined }, 'replace', false)
    }, SCROLL_DELAY_MS)
  }

  onBeforeUnmount(() => {
    if (scrollTimer) clearTimeout(scrollTimer)
  })

  return {
    rootId,
    kind,
    media,
    searchText,
    sort,
    initialScroll,
    selectionMode,
    filtered,
    listQuery,
    listKey,
    writeQuery,
    rememberScroll,
  }
}
