// The folders behind the library view: the one shown, and which of them are disconnected.
import { computed, type Ref } from 'vue'
import { useLibraryStore } from '../../stores/library'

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
  return { root, hasFolders, unavailableRoots, allAway }
}
