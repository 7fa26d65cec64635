// What the library view does with a selection: toggling cards, exporting the edited photos
// and leaving selection mode, each said in the live region.
import { computed, watch, type Ref } from 'vue'
import { useBatchExportStore } from '../../stores/batchExport'
import { useLibraryStore } from '../../stores/library'
import type { QueryChange, QueryMode } from './useLibraryQuery'
import { usePhotoSelection } from './usePhotoSelection'

export const NOTICE_MS = 4000

export function useSelectionActions(options: {
  selectionMode: Ref<boolean>
  say: (sentence: string, ms?: number) => void
  writeQuery: (change: QueryChange, mode: QueryMode, dropScroll?: boolean) => void
}) {
  const { selectionMode, say, writeQuery } = options
  const library = useLibraryStore()
  const batchExport = useBatchExportStore()
  const selection = usePhotoSelection()

  watch(
    () => library.photos,
    (list) => selection.refresh(list),
  )
  watch(selectionMode, (on) => {
    if (!on) selection.clear()
  })

  function toggle(id: string) {
    say(
      selection.toggle(
        library.photos.find((p) => p.id === id),
        id,
      ),
    )
  }

  // Selected photos with an edit, available, and not already in the running batch export.
  const exportable = computed(() =>
    selection.photos.value.filter((p) => p.edit && p.isAvailable !== false && !batchExport.activePhotoIds.has(p.id)),
  )
  const exportLabel = computed(() => {
    const n = exportable.value.length
    if (n === selection.photos.value.length) return `Export ${n} ${n === 1 ? 'photo' : 'photos'}`
    return `Export ${n} edited`
  })

  async function exportSelection() {
    try {
      if (await batchExport.start(exportable.value.map((p) => p.id)))
        writeQuery({ select: undefined }, 'replace', false)
    } catch {
      say(batchExport.error ?? 'The batch export could not start.', NOTICE_MS)
    }
  }

  function start() {
    writeQuery({ select: '1' }, 'push', false)
  }

  function cancel() {
    selection.clear()
    say('Selection cancelled.')
    writeQuery({ select: undefined }, 'replace', false)
  }

  return { selection, toggle, exportable, exportLabel, exportSelection, start, cancel }
}
