// The editor's markup handlers: adding text and imported pictures, changing, deleting,
// duplicating, reordering and clearing layers, each as one undo step, and drawing new pictures
// for text and icon layers whose look changed before anything is saved, exported or settled.
// While a layer is typed or coloured its picture is drawn in the page at once and shown on the
// stage; it is stored as an edit asset when the change settles.
import { ref, shallowRef } from 'vue'
import { failureText } from '../../../stores/editor'
import {
  cloneEditDocument,
  keptMarkupItem,
  markupItemsEqual,
  patchMarkupItem,
  type MarkupItemPatch,
  type PhotoEditDocument,
  type PhotoMarkupItem,
} from '../document/editDocument'
import type { EditorSession } from '../session/useEditorSession'
import type { PhotoEditAsset } from '../session/editorTypes'
import type { MarkupAsset } from './markupHotspots'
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

/** What a text or icon picture is drawn from: two items with the same key have the same picture. */
export function rasterKey(item: PhotoMarkupItem): string {
  if (item.kind === 'text') return JSON.stringify(['text', item.text, item.style])
  if (item.kind === 'icon') return JSON.stringify(['icon', item.iconId, item.color, item.backgroundColor])
  return ''
}

interface LivePicture {
  key: string
  dataUrl: string
  aspectRatio: number
}

const LIVE_ASSET_PREFIX = 'live-picture-'

/**
 * The layers and assets the stage shows: a layer whose page-drawn picture matches its fields
 * shows that picture (and its shape), whatever asset the document names.
 */
export function stageMarkups(
  items: readonly PhotoMarkupItem[],
  assets: readonly MarkupAsset[],
  live: ReadonlyMap<string, LivePicture>,
): { items: PhotoMarkupItem[]; assets: MarkupAsset[] } {
  const extra: MarkupAsset[] = []
  const shown = items.map((item) => {
    const picture = live.get(item.id)
    if (!picture || picture.key !== rasterKey(item)) return item
    const assetId = `${LIVE_ASSET_PREFIX}${item.id}`
    extra.push({ id: assetId, url: picture.dataUrl })
    return { ...item, assetId, placement: { ...item.placement, aspectRatio: picture.aspectRatio } }
  })
  return { items: shown, assets: extra.length ? [...assets, ...extra] : [...assets] }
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
  const live = shallowRef(new Map<string, LivePicture>())
  const liveWanted = new Set<string>()
  let liveDrawing = false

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
    // Typing goes on while a picture is drawn and stored; other work holds the document.
    if (editor.busy.value && editor.phase.value !== 'composing') return
    const list = items()
    const at = list.findIndex((item) => item.id === id)
    if (at < 0) return
    const redraw = patchNeedsRaster(patch as Record<string, unknown>) && list[at].kind !== 'image'
    if (redraw) pending.value = new Set([...pending.value, id])
    const next = [...list]
    next[at] = patchMarkupItem(list[at], patch)
    editor.applyDocument(withItems(next))
    if (redraw) drawLive(id)
  }

  /** Draws the pictures of layers being changed, one after another, each from its latest fields. */
  async function drawLive(id: string) {
    liveWanted.add(id)
    if (liveDrawing) return
    liveDrawing = true
    try {
      while (liveWanted.size > 0) {
        const [next] = liveWanted
        liveWanted.delete(next)
        const item = items().find((candidate) => candidate.id === next)
        if (!item || item.kind === 'image') continue
        const raster = await rasterOf(item)
        const pictures = new Map([...live.value].filter(([itemId]) => items().some((i) => i.id === itemId)))
        pictures.set(next, { key: rasterKey(item), dataUrl: raster.dataUrl, aspectRatio: raster.aspectRatio })
        live.value = pictures
      }
    } catch (reason) {
      // The stored picture, drawn when the change settles, reports the failure to the user.
      console.warn('[editor] markup live picture', { error: failureText(reason) })
      liveWanted.clear()
    } finally {
      liveDrawing = false
    }
  }

  /** Typing ended: the layers' texts are kept trimmed, inside the gesture that typed them. */
  function keepTyped() {
    const list = items()
    const kept = list.map(keptMarkupItem)
    if (kept.every((item, i) => markupItemsEqual(item, list[i]))) return
    const redraw = kept.filter((item, i) => rasterKey(item) !== rasterKey(list[i])).map((item) => item.id)
    if (redraw.length > 0) pending.value = new Set([...pending.value, ...redraw])
    editor.applyDocument(withItems(kept))
  }

  /** The end of a typed change or a stage drag: new pictures first, then one undo step. */
  async function settled() {
    if (await rasterizePending()) editor.commitGesture()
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

  editor.onEditorReset(() => {
    pending.value = new Set()
    live.value = new Map()
    liveWanted.clear()
  })

  return {
    pending,
    live,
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
