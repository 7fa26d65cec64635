// The edit document's markup layers on the stage: kept while there is no engine to show them on,
// and set on each new engine once its photo is shown.
import type { Viewer } from '../../engine'
import { MarkupHotspots, type MarkupState } from '../editor/markup/markupHotspots'

export function useStageMarkups(ready: () => boolean, onSelect?: (id: string) => void) {
  let markupState: MarkupState = { items: [], assets: [], selectedId: null, editable: false }
  let markups: MarkupHotspots | null = null

  return {
    attach: (viewer: Viewer) => (markups = new MarkupHotspots(viewer, (id) => onSelect?.(id))),
    detach() {
      markups?.dispose()
      markups = null
    },
    /** The photo is shown: its engine takes the layers kept. */
    shown: () => markups?.set(markupState),
    /** The layers to show; without an engine (or in fallback) they wait for the next show. */
    setMarkups(state: MarkupState) {
      markupState = state
      if (ready()) markups?.set(state)
    },
    markupIdFromPointerEvent: (event: Event): string | null => markups?.markupIdFromEvent(event) ?? null,
  }
}
