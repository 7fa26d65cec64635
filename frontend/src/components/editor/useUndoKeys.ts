// Ctrl+Z or Meta+Z anywhere in the window belongs to the editor, and so does redo as Ctrl+Y.
import { onBeforeUnmount, onMounted } from 'vue'

export function useUndoKeys(undo: () => void, redo: () => void) {
  function onWindowKeydown(event: KeyboardEvent) {
    if (event.altKey || !(event.ctrlKey || event.metaKey)) return
    const key = event.key.toLowerCase()
    if (key === 'z') {
      event.preventDefault()
      if (event.shiftKey) redo()
      else undo()
    } else if (key === 'y' && event.ctrlKey && !event.shiftKey) {
      event.preventDefault()
      redo()
    }
  }
  onMounted(() => window.addEventListener('keydown', onWindowKeydown))
  onBeforeUnmount(() => window.removeEventListener('keydown', onWindowKeydown))
}
