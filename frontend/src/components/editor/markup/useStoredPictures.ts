// Stored pictures of text and icon layers: the layers whose asset no longer matches their
// fields, drawn again and saved as edit assets before anything is saved, exported or settled.
import { ref } from 'vue'
import { failureText } from '../../../stores/editor'
import {
  keptMarkupItem,
  markupItemsEqual,
  patchMarkupItem,
  type PhotoEditDocument,
  type PhotoMarkupItem,
} from '../document/editDocument'
import type { PhotoEditAsset } from '../session/editorTypes'
import type { EditorSession } from '../session/useEditorSession'
import { rasterFileName } from './markupLayers'
import { rasterKey, rasterOf } from './markupPictures'
import type { MarkupRaster } from './markupRaster'

export interface MarkupDocumentAccess {
  items: () => PhotoMarkupItem[]
  withItems: (next: PhotoMarkupItem[]) => PhotoEditDocument
  sessionId: () => string | null
}

export function useStoredPictures(editor: EditorSession, { items, withItems, sessionId }: MarkupDocumentAccess) {
  /** Ids of text and icon layers whose picture no longer matches their fields. */
  const pending = ref(new Set<string>())
  let rasterizing: Promise<boolean> | null = null

  async function saveRaster(id: string, raster: MarkupRaster, fileName: string): Promise<PhotoEditAsset> {
    const asset = (await editor.store.saveGeneratedAsset(id, {
      kind: 'generated',
      fileName,
      dataUrl: raster.dataUrl,
    })) as PhotoEditAsset
    editor.mergeAssets([asset])
    return asset
  }

  const markPending = (ids: readonly string[]) => (pending.value = new Set([...pending.value, ...ids]))

  function unmark(id: string) {
    const rest = new Set(pending.value)
    rest.delete(id)
    pending.value = rest
  }

  /** Typing ended: the layers' texts are kept trimmed, inside the gesture that typed them. */
  function keepTyped() {
    const list = items()
    const kept = list.map(keptMarkupItem)
    if (kept.every((item, i) => markupItemsEqual(item, list[i]))) return
    const redraw = kept.filter((item, i) => rasterKey(item) !== rasterKey(list[i])).map((item) => item.id)
    if (redraw.length > 0) markPending(redraw)
    editor.applyDocument(withItems(kept))
  }

  function rasterizePending(): Promise<boolean> {
    if (!editor.busy.value) keepTyped()
    if (rasterizing) {
      return rasterizing.then(() => pending.value.size === 0)
    }
    const id = sessionId()
    if (!id || pending.value.size === 0) return Promise.resolve(true)
    rasterizing = drawPending(id).finally(() => (rasterizing = null))
    return rasterizing
  }

  async function drawPending(id: string): Promise<boolean> {
    const ticket = editor.machine.begin('composing')
    if (!ticket) return false
    const taken = [...pending.value]
    pending.value = new Set()
    try {
      for (const itemId of taken) {
        const item = items().find((candidate) => candidate.id === itemId)
        if (!item || item.kind === 'image') continue
        const raster = await rasterOf(item)
        const asset = await saveRaster(id, raster, rasterFileName(item))
        if (!editor.machine.live(ticket)) return false
        const list = items()
        const at = list.findIndex((candidate) => candidate.id === itemId)
        if (at < 0) continue
        const next = [...list]
        next[at] = patchMarkupItem(list[at], { assetId: asset.id, placement: { aspectRatio: raster.aspectRatio } })
        // Inside the gesture of the change that made the picture stale: no undo step of its own.
        editor.applyDocument(withItems(next))
      }
      editor.setStatus('Markup updated.', 'success')
      return true
    } catch (reason) {
      if (!editor.machine.live(ticket)) return false
      markPending(taken)
      editor.setStatus(failureText(reason) || 'The markup preview could not be updated.', 'error')
      return false
    } finally {
      editor.machine.finish(ticket)
    }
  }

  return { pending, saveRaster, markPending, unmark, rasterizePending, clear: () => (pending.value = new Set()) }
}
