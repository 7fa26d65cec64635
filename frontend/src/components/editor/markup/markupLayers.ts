// The markup layer list of an edit document: new layers at the view's centre, duplicates,
// stacking order and the names the pane shows. Pure functions over normalised items.
import { newUuid } from '../../../shared/uuid'
import {
  foldDegrees,
  normalizeMarkupItem,
  type PhotoMarkupItem,
  type PhotoMarkupTextStyle,
} from '../document/editDocument'
import type { SpherePoint } from './markupGeometry'

export const NEW_MARKUP_WIDTH_DEGREES = 18
export const NEW_TEXT = 'Add your text'
export const NEW_TEXT_STYLE: PhotoMarkupTextStyle = {
  color: '#ffffff',
  backgroundColor: '#10221d',
  fontWeight: 600,
  alignment: 'center',
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const finiteOr = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback

export const nextZIndex = (items: readonly PhotoMarkupItem[]) =>
  items.length === 0 ? 0 : Math.max(...items.map((item) => item.zIndex)) + 1

export type NewMarkupFields =
  | { kind: 'text'; label: string; text: string; style: PhotoMarkupTextStyle }
  | { kind: 'image'; label: string; intrinsicWidth: number; intrinsicHeight: number }
  | { kind: 'icon'; label: string; iconId: string; color: string; backgroundColor: string }

/** A new layer on top of the others, at the view's centre, as wide as 18 degrees. */
export function newMarkupItem(
  fields: NewMarkupFields,
  asset: { id: string; width: number; height: number },
  items: readonly PhotoMarkupItem[],
  centre: SpherePoint | null,
): PhotoMarkupItem {
  const aspect = asset.width > 0 && asset.height > 0 ? asset.width / asset.height : 1
  return normalizeMarkupItem({
    ...fields,
    id: newUuid(),
    assetId: asset.id,
    opacity: 1,
    zIndex: nextZIndex(items),
    hidden: false,
    locked: false,
    placement: {
      ath: finiteOr(centre?.ath, 0),
      atv: clamp(finiteOr(centre?.atv, 0), -85, 85),
      angularWidthDegrees: NEW_MARKUP_WIDTH_DEGREES,
      aspectRatio: clamp(aspect, 0.01, 100),
      rotationXDegrees: 0,
      rotationYDegrees: 0,
      rollDegrees: 0,
    },
  })
}

/** A copy beside the original (2 degrees right, 1 down), on top, unlocked. */
export function duplicateMarkupItem(item: PhotoMarkupItem, items: readonly PhotoMarkupItem[]): PhotoMarkupItem {
  return normalizeMarkupItem({
    ...JSON.parse(JSON.stringify(item)),
    id: newUuid(),
    label: `${item.label} copy`,
    zIndex: nextZIndex(items),
    locked: false,
    placement: {
      ...item.placement,
      ath: foldDegrees(item.placement.ath + 2),
      atv: Math.min(85, item.placement.atv + 1),
    },
  })
}

/**
 * The items in stacking order with one layer swapped with its neighbour and every `zIndex`
 * renumbered from 0; null when the layer is already at that end (or unknown).
 */
export function reorderedItems(
  items: readonly PhotoMarkupItem[],
  id: string,
  direction: 'forward' | 'backward',
): PhotoMarkupItem[] | null {
  const sorted = items
    .map((item, order) => ({ item, order }))
    .sort((a, b) => a.item.zIndex - b.item.zIndex || a.order - b.order)
    .map(({ item }) => item)
  const at = sorted.findIndex((item) => item.id === id)
  const to = direction === 'forward' ? at + 1 : at - 1
  if (at < 0 || to < 0 || to >= sorted.length) return null
  ;[sorted[at], sorted[to]] = [sorted[to], sorted[at]]
  return sorted.map((item, zIndex) => normalizeMarkupItem({ ...item, zIndex }))
}

/** The label of an imported picture: its file name without a final ".png". */
export function imageLabel(fileName: unknown): string {
  const name = (typeof fileName === 'string' ? fileName : '').replace(/\.png$/i, '').trim()
  return name || 'Image markup'
}

/** "arrow-left" → "Arrow left icon". */
export function iconName(iconId: string): string {
  const words = iconId.replace(/-/g, ' ')
  return `${words.charAt(0).toUpperCase()}${words.slice(1)} icon`
}

/** What the pane calls a layer. */
export function markupDisplayName(item: PhotoMarkupItem): string {
  const label = item.label.trim()
  if (label) return label
  if (item.kind === 'text') return item.text.trim() || 'Untitled text'
  if (item.kind === 'icon') return iconName(item.iconId)
  return 'Image markup'
}

/** The file name a text or icon picture is stored under. */
export const rasterFileName = (item: PhotoMarkupItem) =>
  item.kind === 'icon' ? `${item.iconId} markup.png` : 'Text markup.png'

/** Fields whose change makes a text or icon picture stale. */
export const RASTER_FIELDS = ['text', 'color', 'backgroundColor', 'fontWeight', 'alignment', 'iconId'] as const

export function patchNeedsRaster(patch: Record<string, unknown>): boolean {
  const style = (patch.style ?? {}) as Record<string, unknown>
  return RASTER_FIELDS.some((field) => field in patch || field in style)
}
