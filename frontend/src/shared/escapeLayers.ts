// Escape closes the topmost open panel or dialog, wherever the focus is (inside it, on the page
// behind it, or nowhere after the focused control went away). A layer that goes gives the focus
// back to where it was before the layer opened, unless the user has put it somewhere else since.
import { onBeforeUnmount, onMounted } from 'vue'

export interface EscapeLayer {
  /** Asked to close; the layer may refuse (a save under way) by staying open. */
  close: () => void
  /** The layer's own element: focus inside it (or lost) is given back when it goes. */
  root: () => HTMLElement | null
}

interface OpenLayer extends EscapeLayer {
  returnTo: HTMLElement | null
}

const layers: OpenLayer[] = []

// On the document in the bubbling phase: a control that uses Escape itself (a menu, a field
// cancelling its own edit) handles it first and marks it handled; the screens' own window
// listeners come after and see it handled.
function onKeydown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return
  const top = layers[layers.length - 1]
  if (!top) return
  event.preventDefault()
  event.stopImmediatePropagation()
  top.close()
}

function focusLost(root: HTMLElement | null): boolean {
  const active = document.activeElement
  return !active || active === document.body || (!!root && root.contains(active))
}

/** Opens a layer now; the returned function closes it (idempotent). */
export function openEscapeLayer(layer: EscapeLayer): () => void {
  const entry: OpenLayer = {
    ...layer,
    returnTo: document.activeElement instanceof HTMLElement ? document.activeElement : null,
  }
  if (layers.length === 0) document.addEventListener('keydown', onKeydown)
  layers.push(entry)
  return () => {
    const at = layers.indexOf(entry)
    if (at < 0) return
    const root = entry.root()
    const wasTop = at === layers.length - 1
    layers.splice(at, 1)
    if (layers.length === 0) document.removeEventListener('keydown', onKeydown)
    if (wasTop && entry.returnTo?.isConnected && focusLost(root)) entry.returnTo.focus({ preventScroll: true })
  }
}

/** The component is a layer while it is mounted. */
export function useEscapeLayer(close: () => void, root: () => HTMLElement | null) {
  let closeLayer: (() => void) | null = null
  onMounted(() => (closeLayer = openEscapeLayer({ close, root })))
  onBeforeUnmount(() => closeLayer?.())
}
