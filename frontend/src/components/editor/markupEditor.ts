// The editor's markup handlers: adding text and imported pictures, changing, deleting,
// duplicating, reordering and clearing layers, each as one undo step, and drawing new pictures
// for text and icon layers whose look changed before anything is saved, exported or settled.
import { ref } from 'vue'
import { failureText } from '../../stores/editor'
import {
  cloneEditDocument,
  patchMarkupItem,
  type MarkupItemPatch,
  type PhotoEditDocument,
  type PhotoMarkupItem,
} from './editDocument'
import type { EditorSession } from './editorSession'
import type { PhotoEditAsset } from './editorTypes'
import {
  duplicateMarkupItem,
  imageLabel,
  markupDisplayName,
  newMarkupItem,
  NEW_TEXT,
  NEW_TEXT_STYLE,
  patchNeedsRaster,
  rasterFileName,
  reorderedItems,
  type NewMarkupFields,
} from './markupLayers'
import { loadMarkupFont, rasterizeIconMarkup, rasterizeTextMarkup, type MarkupRaster } from './markupRaster'
import type { SpherePoint } from './markupGeometry'

async function rasterOf(item: PhotoMarkupItem): Promise<MarkupRaster> {
  if (item.kind === 'icon')
    return rasterizeIconMarkup({ iconId: item.iconId, color: item.color, backgroundColor: item.backgroundColor })
  if (item.kind !== 'text') throw new Error('Imported pictures are not drawn in the page.')
  const spec = { text: item.text, style: item.style }
  await loadMarkupFont(spec)
  return rasterizeTextMarkup(spec)
}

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
  /** Ids of text and icon layers whose picture no longer matches their fields. */
  const pending = ref(new Set<string>())
  let rasterizing: Promise<boolean> | null = null

  const items = () => editor.document.value.markups.items
  const withItems = (next: PhotoMarkupItem[]): PhotoEditDocument => {
    const doc = cloneEditDocument(editor.document.value)
    doc.markups = { version: 1, items: next }
    return doc
  }
  const sessionId = () => editor.session.value?.id ?? null

  function append(item: PhotoMarkupItem) {
    editor.applyDocument(withItems([...items(), item]), { gesture: false })
    editor.selectedMarkupId.value = item.id
    editor.setStatus(`${markupDisplayName(item)} added at the center of the view.`, 'success')
  }

  async function saveRaster(id: string, raster: MarkupRaster, fileName: string): Promise<PhotoEditAsset> {
    const asset = (await editor.store.saveGeneratedAsset(id, {
      kind: 'generated',
      fileName,
      dataUrl: raster.dataUrl,
    })) as PhotoEditAsset
    editor.mergeAssets([asset])
    return asset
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
    if (editor.busy.value) return
    const list = items()
    const at = list.findIndex((item) => item.id === id)
    if (at < 0) return
    if (patchNeedsRaster(patch as Record<string, unknown>) && list[at].kind !== 'image')
      pending.value = new Set([...pending.value, id])
    const next = [...list]
    next[at] = patchMarkupItem(list[at], patch)
    editor.applyDocument(withItems(next))
  }

  /** The end of a typed change or a stage drag: new pictures first, then one undo step. */
  async function settled() {
    if (await rasterizePending()) editor.commitGesture()
  }

  function rasterizePending(): Promise<boolean> {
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
      pending.value = new Set([...pending.value, ...taken])
      editor.setStatus(failureText(reason) || 'The markup preview could not be updated.', 'error')
      return false
    } finally {
      editor.machine.finish(ticket)
    }
  }

  function remove(id: string) {
    if (editor.busy.value || !items().some((item) => item.id === id)) return
    editor.commitGesture()
    const rest = new Set(pending.value)
    rest.delete(id)
    pending.value = rest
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
    pending.value = new Set()
    editor.applyDocument(withItems([]), { gesture: false })
    editor.selectedMarkupId.value = null
  }

  function select(id: string | null) {
    editor.selectedMarkupId.value = id && items().some((item) => item.id === id) ? id : null
  }

  editor.onEditorReset(() => (pending.value = new Set()))

  return {
    pending,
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
