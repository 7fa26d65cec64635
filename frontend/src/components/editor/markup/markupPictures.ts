// The pictures of text and icon layers, drawn in the page from the layer's fields.
import type { PhotoMarkupItem } from '../document/editDocument'
import { loadMarkupFont, rasterizeIconMarkup, rasterizeTextMarkup, type MarkupRaster } from './markupRaster'

export async function rasterOf(item: PhotoMarkupItem): Promise<MarkupRaster> {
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
