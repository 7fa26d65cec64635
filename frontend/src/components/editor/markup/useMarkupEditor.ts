// The editor's markup handlers: adding text and imported pictures, changing, deleting,
// duplicating, reordering and clearing layers, each as one undo step, and drawing new pictures
// for text and icon layers whose look changed before anything is saved, exported or settled.
// While a layer is typed or coloured its picture is drawn in the page at once and shown on the
// stage; it is stored as an edit asset when the change settles.
import { failureText } from '../../../stores/editor'
import {
  cloneEditDocument,
  patchMarkupItem,
  type MarkupItemPatch,
  type PhotoEditDocument,
  type PhotoMarkupItem,
} from '../document/editDocument'
import type { EditorSession } from '../session/useEditorSession'
import type { PhotoEditAsset } from '../session/editorTypes'
import {
  duplicateMarkupItem,
  imageLabel,
  markupDisplayName,
  newMarkupItem,
  NEW_TEXT,
  NEW_TEXT_STYLE,
  patchNeedsRaster,
  reorderedItems,
  type NewMarkupFields,
} from './markupLayers'
import { loadMarkupFont, rasterizeTextMarkup } from './markupRaster'
import type { SpherePoint } from './markupGeometry'
import { useLivePictures } from './useLivePictures'
import { useStoredPictures } from './useStoredPictures'

const controllers = new WeakMap<EditorSession, ReturnType<typeof createMarkupEditor>>()

/** The one markup controller of an editor, shared by the pane and the stage bindings. */
export function useMarkupEditor(editor: EditorSession, viewCentre: () => SpherePoint | null) {
  let controller = controllers.get(editor)
  if (!controller) {
    controller = createMarkupEditor(editor, viewCentre)
    controllers.set(editor, controller)
  }
  return controller
}

function createMarkupEditor(editor: EditorSession, viewCentre: () => SpherePoint | null) {
  const items = () => editor.document.value.markups.items
  const withItems = (next: PhotoMarkupItem[]): PhotoEditDocument => {
    const doc = cloneEditDocument(editor.document.value)
    doc.markups = { version: 1, items: next }
    return doc
  }
  const sessionId = () => editor.session.value?.id ?? null
  const livePictures = useLivePictures(items)
  const stored = useStoredPictures(editor, { items, withItems, sessionId })
  const { pending, saveRaster, rasterizePending } = stored

  function append(item: PhotoMarkupItem) {
    editor.applyDocument(withItems([...items(), item]), { gesture: false })
    editor.selectedMarkupId.value = item.id
    editor.setStatus(`${markupDisplayName(item)} added at the center of the view.`, 'success')
  }

  /** Runs `work` as the editor's composing state, for the current session only. */
  async function composing(work: (id: string, live: () => boolean) => Promise<void>, fallback: string) {
    const id = sessionId()
    const ticket = id ? editor.machine.begin('composing') : null
    if (!id || !ticket) return
    try {
      await work(id, () => editor.machine.live(ticket))
    } catch (reason) {
      if (editor.machine.live(ticket)) editor.setStatus(failureText(reason) || fallback, 'error')
    } finally {
      editor.machine.finish(ticket)
    }
  }

  const addText = () =>
    composing(async (id, live) => {
      const spec = { text: NEW_TEXT, style: NEW_TEXT_STYLE }
      await loadMarkupFont(spec)
      const raster = rasterizeTextMarkup(spec)
      const asset = await saveRaster(id, raster, 'Text markup.png')
      if (!live()) return
      const fields: NewMarkupFields = {
        kind: 'text',
        label: 'Text markup',
        text: NEW_TEXT,
        style: { ...NEW_TEXT_STYLE },
      }
      append(newMarkupItem(fields, { id: asset.id, width: raster.width, height: raster.height }, items(), viewCentre()))
    }, 'Text markup could not be created.')

  const addImage = () =>
    composing(async (id, live) => {
      editor.setStatus('Choose an image to place on the panorama…', 'neutral')
      const asset = (await editor.store.importMarkupImage(id)) as PhotoEditAsset | null
      if (!live()) return
      if (!asset) {
        editor.setStatus('Image import cancelled.', 'neutral')
        return
      }
      editor.mergeAssets([asset])
      const width = Number(asset.width) || 1
      const height = Number(asset.height) || 1
      const fields: NewMarkupFields = {
        kind: 'image',
        label: imageLabel(asset.fileName),
        intrinsicWidth: width,
        intrinsicHeight: height,
      }
      append(newMarkupItem(fields, { id: asset.id, width, height }, items(), viewCentre()))
    }, 'The image could not be imported.')

  /** A change from the pane or the stage: one step of the open gesture. */
  function update(id: string, patch: MarkupItemPatch) {
    // Typing goes on while a picture is drawn and stored; other work holds the document.
    if (editor.busy.value && editor.phase.value !== 'composing') return
    const list = items()
    const at = list.findIndex((item) => item.id === id)
    if (at < 0) return
    const redraw = patchNeedsRaster(patch as Record<string, unknown>) && list[at].kind !== 'image'
    if (redraw) stored.markPending([id])
    const next = [...list]
    next[at] = patchMarkupItem(list[at], patch)
    editor.applyDocument(withItems(next))
    if (redraw) livePictures.drawLive(id)
  }

  /** The end of a typed change or a stage drag: new pictures first, then one undo step. */
  async function settled() {
    if (await rasterizePending()) editor.commitGesture()
  }

  function remove(id: string) {
    if (editor.busy.value || !items().some((item) => item.id === id)) return
    editor.commitGesture()
    stored.unmark(id)
    editor.applyDocument(withItems(items().filter((item) => item.id !== id)), { gesture: false })
    if (editor.selectedMarkupId.value === id) editor.selectedMarkupId.value = null
    editor.setStatus('Markup deleted. Use Undo to restore it.', 'neutral')
  }

  function duplicate(id: string) {
    const item = items().find((candidate) => candidate.id === id)
    if (editor.busy.value || !item || item.kind === 'icon') return
    editor.commitGesture()
    append(duplicateMarkupItem(item, items()))
  }

  function reorder(id: string, direction: 'forward' | 'backward') {
    if (editor.busy.value) return
    editor.commitGesture()
    const next = reorderedItems(items(), id, direction)
    if (next) editor.applyDocument(withItems(next), { gesture: false })
  }

  function clear() {
    if (editor.busy.value || items().length === 0) return
    editor.commitGesture()
    stored.clear()
    editor.applyDocument(withItems([]), { gesture: false })
    editor.selectedMarkupId.value = null
  }

  function select(id: string | null) {
    editor.selectedMarkupId.value = id && items().some((item) => item.id === id) ? id : null
  }

  editor.onEditorReset(() => {
    stored.clear()
    livePictures.clear()
  })

  return {
    pending,
    live: livePictures.live,
    addText,
    addImage,
    update,
    settled,
    rasterizePending,
    remove,
    duplicate,
    reorder,
    clear,
    select,
    beginGesture: () => editor.beginGesture(),
  }
}

export type MarkupEditor = ReturnType<typeof useMarkupEditor>
