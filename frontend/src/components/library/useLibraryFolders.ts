// The folders behind the library view: the one shown, and which of them are disconnected.
import { computed, type Ref } from 'vue'
import { useLibraryStore, type RootScan } from '../../stores/library'

/** How far a scan got, as the library says it. */
export function scanProgressText(scan: RootScan): string {
  if (scan.discovered === null) return 'Looking for photos and videos…'
  const found = scan.discovered === 1 ? 'Found 1 photo or video' : `Found ${scan.discovered} photos and videos`
  return `${found} · ${scan.scanned} added`
}

export function useLibraryFolders(rootId: Ref<string | undefined>) {
  const library = useLibraryStore()
  const root = computed(() => library.roots.find((entry) => entry.id === rootId.value) ?? null)
  const hasFolders = computed(() => library.roots.some((entry) => !entry.isVirtual))
  // The disconnected folders of this view: the folder shown, or on All Photos every folder.
  const unavailableRoots = computed(() =>
    (rootId.value ? (root.value ? [root.value] : []) : library.roots.filter((entry) => !entry.isVirtual)).filter(
      (entry) => entry.availability === 'unavailable',
    ),
  )
  // Nothing to show because the folders are away, not because they are empty.
  const allAway = computed(() => {
    const folders = rootId.value ? 1 : library.roots.filter((entry) => !entry.isVirtual).length
    return unavailableRoots.value.length > 0 && unavailableRoots.value.length === folders
  })
  // The scan running for this view: the folder shown, or on All Photos every folder's taken together.
  const scan = computed<RootScan | null>(() => {
    if (rootId.value) return library.scans[rootId.value] ?? null
    const running = Object.values(library.scans)
    if (running.length === 0) return null
    const listing = running.some((s) => s.discovered === null)
    return {
      rootId: '',
      discovered: listing ? null : running.reduce((sum, s) => sum + (s.discovered ?? 0), 0),
      scanned: running.reduce((sum, s) => sum + s.scanned, 0),
    }
  })
  return { root, hasFolders, unavailableRoots, allAway, scan }
}
