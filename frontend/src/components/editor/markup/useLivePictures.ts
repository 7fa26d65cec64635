// Pictures of the layers being typed or coloured, drawn in the page at once and shown on the
// stage in place of their stored assets until those are drawn again.
import { shallowRef } from 'vue'
import { failureText } from '../../../stores/editor'
import type { PhotoMarkupItem } from '../document/editDocument'
import type { MarkupAsset } from './markupHotspots'
import { rasterKey, rasterOf } from './markupPictures'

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

export function useLivePictures(items: () => readonly PhotoMarkupItem[]) {
  const live = shallowRef(new Map<string, LivePicture>())
  const liveWanted = new Set<string>()
  let liveDrawing = false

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

  function clear() {
    live.value = new Map()
    liveWanted.clear()
  }

  return { live, drawLive, clear }
}
