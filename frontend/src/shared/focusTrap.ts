import { nextTick } from 'vue'

const FOCUSABLE = [
  'a[href]',
  'button:not(:disabled)',
  'input:not(:disabled)',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)]
}

// Hidden or not laid out (no offset parent) elements cannot take focus by Tab.
function reachable(container: HTMLElement): HTMLElement[] {
  return focusables(container).filter((element) => !element.hidden && element.offsetParent !== null)
}

export interface FocusTrap {
  activate(): void
  deactivate(): void
  onKeydown(event: KeyboardEvent): void
}

/** Keeps keyboard focus inside `container` while active and gives it back afterwards. */
export function createFocusTrap(container: () => HTMLElement | null): FocusTrap {
  let previous: HTMLElement | null = null

  return {
    activate() {
      previous = document.activeElement instanceof HTMLElement ? document.activeElement : null
      void nextTick(() => {
        const root = container()
        if (!root) return
        const initial = root.querySelector<HTMLElement>('[data-initial-focus]') ?? focusables(root)[0] ?? root
        initial.focus()
      })
    },
    deactivate() {
      // Only focus still inside (or lost) goes back: a dialog opened meanwhile keeps its own.
      const root = container()
      const active = document.activeElement
      const ours = !active || active === document.body || (!!root && root.contains(active))
      if (previous && previous.isConnected && ours) previous.focus()
      previous = null
    },
    onKeydown(event) {
      if (event.key !== 'Tab') return
      const root = container()
      if (!root) return
      const elements = reachable(root)
      if (elements.length === 0) {
        event.preventDefault()
        root.focus()
        return
      }
      const first = elements[0]
      const last = elements[elements.length - 1]
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault()
        last.focus()
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault()
        first.focus()
      }
    },
  }
}
