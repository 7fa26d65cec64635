import { ref } from 'vue'
import type { LibraryRoot } from '../../model/types'
import { useLibraryStore } from '../../stores/library'

/** The remove-folder dialog's state: open, busy while the removal runs, an error that keeps it open. */
export function useRemoveRootFlow() {
  const library = useLibraryStore()
  const removing = ref<LibraryRoot | null>(null)
  const removeError = ref('')

  function askRemove(root: LibraryRoot) {
    removeError.value = ''
    removing.value = root
  }

  function cancelRemove() {
    if (library.removingRootId === null) removing.value = null
  }

  /** Resolves to the removed root, or null when the removal failed and the dialog stays. */
  async function confirmRemove(): Promise<LibraryRoot | null> {
    const root = removing.value
    if (!root) return null
    removeError.value = ''
    if (!(await library.removeRoot(root.id))) {
      removeError.value = library.error || 'The folder could not be removed from Lumivora.'
      return null
    }
    return root
  }

  function finish() {
    removing.value = null
  }

  return { removing, removeError, askRemove, cancelRemove, confirmRemove, finish }
}
