// The edit document's markup layers shown on the panorama: one distorted HTML hotspot per layer,
// its picture fetched once per asset address and shown through an object URL. Labels reach the
// page only as attribute and text values, never as markup.
import { isSchemePath } from '../../../shared/schemeUrls'
import type { Viewer } from '../../../engine'
import { foldDegrees, type PhotoMarkupItem } from '../document/editDocument'

export interface MarkupAsset {
  id: string
  url?: string
  width?: number
  height?: number
  fileName?: string
}
export interface MarkupState {
  items: readonly PhotoMarkupItem[]
  assets: readonly MarkupAsset[]
  selectedId: string | null
  editable: boolean
}

const DEG = Math.PI / 180
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const finite = (...values: unknown[]) => values.every((v) => typeof v === 'number' && Number.isFinite(v))

/** "lv_markup_" and the item id without hyphens, lower-case; null unless 8 to 64 letters and digits. */
export function markupHotspotId(itemId: string): string | null {
  const core = itemId.replace(/-/g, '').toLowerCase()
  return /^[a-z0-9]{8,64}$/.test(core) ? `lv_markup_${core}` : null
}

/** Whether an item's placement can be drawn at all. */
export function markupShowable(item: PhotoMarkupItem): boolean {
  const p = item.placement
  return (
    !!item.id &&
    !!item.assetId &&
    finite(p.ath, p.atv, p.angularWidthDegrees, p.aspectRatio, p.rollDegrees, item.opacity) &&
    finite(p.rotationXDegrees ?? 0, p.rotationYDegrees ?? 0) &&
    p.angularWidthDegrees > 0 &&
    p.angularWidthDegrees <= 120 &&
    p.aspectRatio > 0
  )
}

/** The hotspot properties of a shown layer. */
export function markupHotspotProps(item: PhotoMarkupItem, selected: boolean, editable: boolean) {
  const p = item.placement
  const width = 1000 * Math.tan((clamp(p.angularWidthDegrees, 0.1, 120) / 2) * DEG)
  return {
    yaw: foldDegrees(p.ath),
    pitch: clamp(p.atv, -85, 85),
    width,
    height: width / Math.max(0.01, p.aspectRatio),
    scale: 1,
    distorted: true,
    anchor: 'center',
    rotationOrder: 'yxz',
    depth: 1000,
    rx: p.rotationXDegrees ?? 0,
    ry: p.rotationYDegrees ?? 0,
    rz: p.rollDegrees,
    opacity: clamp(item.opacity, 0, 1),
    zOrder: 1000 + Math.round(item.zIndex),
    visible: !item.hidden,
    enabled: editable,
    capture: editable,
    cursor: editable ? (item.locked ? 'pointer' : 'move') : '',
    className: selected ? 'lv-markup-hotspot lv-markup-hotspot-selected' : 'lv-markup-hotspot',
  }
}

const assetKey = (id: string, url: string) => `${id}\n${url}`

/** Keeps the markup hotspots of one engine in step with the editor's layers. */
export class MarkupHotspots {
  private state: MarkupState = { items: [], assets: [], selectedId: null, editable: false }
  private readonly shown = new Map<string, { hotspotId: string; content: HTMLElement; picture: HTMLImageElement }>()
  private readonly objectUrls = new Map<string, { key: string; objectUrl: string }>()
  private readonly fetching = new Set<string>()
  private readonly failed = new Set<string>()
  private generation = 0
  private disposed = false

  constructor(
    private readonly viewer: Viewer,
    private readonly onSelect: (id: string) => void,
  ) {}

  set(state: MarkupState) {
    this.state = state
    this.prune()
    this.rebuild()
  }

  /** After a scene load that dropped the hotspots. */
  rebuild() {
    if (this.disposed) return
    const wanted = new Set<string>()
    const taken = new Set<string>()
    for (const item of this.state.items) {
      const hotspotId = markupShowable(item) ? markupHotspotId(item.id) : null
      const url = hotspotId ? this.displayUrl(item.assetId) : null
      if (!hotspotId || !url || taken.has(hotspotId)) continue
      taken.add(hotspotId)
      wanted.add(item.id)
      this.showItem(item, hotspotId, url)
    }
    for (const [id, entry] of this.shown) {
      const item = this.state.items.find((candidate) => candidate.id === id)
      if (!wanted.has(id) || !item || markupHotspotId(item.id) !== entry.hotspotId) {
        this.viewer.hotspots.remove(entry.hotspotId)
        this.shown.delete(id)
      }
    }
  }

  /** The layer id under a pointer event, when it belongs to a shown layer. */
  markupIdFromEvent(event: Event): string | null {
    for (const target of event.composedPath()) {
      if (!(target instanceof Element)) continue
      const id = target.closest('[data-lv-markup-id]')?.getAttribute('data-lv-markup-id')
      if (id && this.shown.has(id)) return id
    }
    return null
  }

  dispose() {
    this.disposed = true
    this.generation += 1
    for (const entry of this.shown.values()) this.viewer.hotspots.remove(entry.hotspotId)
    this.shown.clear()
    for (const { objectUrl } of this.objectUrls.values()) URL.revokeObjectURL(objectUrl)
    this.objectUrls.clear()
  }

  private showItem(item: PhotoMarkupItem, hotspotId: string, url: string) {
    const editable = this.state.editable
    const props = markupHotspotProps(item, item.id === this.state.selectedId, editable)
    let entry = this.shown.get(item.id)
    const existing = this.viewer.hotspots.get(hotspotId)
    if (!entry || entry.hotspotId !== hotspotId || !existing) {
      const content = document.createElement('div')
      content.dataset.lvMarkupId = item.id
      Object.assign(content.style, { width: '100%', height: '100%' })
      const picture = document.createElement('img')
      picture.alt = ''
      picture.draggable = false
      picture.decoding = 'async'
      Object.assign(picture.style, { display: 'block', width: '100%', height: '100%', pointerEvents: 'none' })
      content.appendChild(picture)
      content.addEventListener('click', () => this.state.editable && this.onSelect(item.id))
      content.addEventListener('keydown', (event) => {
        if (!this.state.editable || (event.key !== 'Enter' && event.key !== ' ')) return
        event.preventDefault()
        this.onSelect(item.id)
      })
      entry = { hotspotId, content, picture }
      this.shown.set(item.id, entry)
      this.viewer.hotspots.add({ id: hotspotId, kind: 'html', html: content, ...props })
    } else {
      existing.set(props)
    }
    const label = item.label || `${item.kind} markup`
    entry.content.setAttribute('aria-label', label)
    if (editable) {
      entry.content.setAttribute('role', 'button')
      entry.content.tabIndex = 0
    } else {
      entry.content.setAttribute('role', 'img')
      entry.content.removeAttribute('tabindex')
    }
    if (entry.picture.getAttribute('src') !== url) entry.picture.src = url
  }

  private assetUrl(assetId: string): string | null {
    const url = this.state.assets.find((asset) => asset.id === assetId)?.url
    return typeof url === 'string' && url ? url : null
  }

  private displayUrl(assetId: string): string | null {
    const url = this.assetUrl(assetId)
    if (!url) return null
    if (!isSchemePath(url, 'lumivora-photo', '/edit-asset/')) return url
    const key = assetKey(assetId, url)
    const cached = this.objectUrls.get(assetId)
    if (cached?.key === key) return cached.objectUrl
    if (this.failed.has(key)) return url
    if (!this.fetching.has(key)) void this.fetchAsset(assetId, url, key)
    return null
  }

  private async fetchAsset(assetId: string, url: string, key: string) {
    const generation = this.generation
    this.fetching.add(key)
    try {
      const response = await fetch(url)
      if (!response.ok) throw new Error(`Markup asset request failed with status ${response.status}.`)
      const blob = await response.blob()
      if (blob.size === 0 || !blob.type.startsWith('image/'))
        throw new Error('Markup asset response was not a valid image.')
      if (this.disposed || generation !== this.generation || this.assetUrl(assetId) !== url) return
      const old = this.objectUrls.get(assetId)
      if (old) URL.revokeObjectURL(old.objectUrl)
      this.objectUrls.set(assetId, { key, objectUrl: URL.createObjectURL(blob) })
    } catch (reason) {
      console.warn('[editor] markup asset', { error: reason instanceof Error ? reason.message : String(reason) })
      this.failed.add(key)
    } finally {
      this.fetching.delete(key)
      this.rebuild()
    }
  }

  private prune() {
    for (const [assetId, { key, objectUrl }] of this.objectUrls) {
      const url = this.assetUrl(assetId)
      if (!url || assetKey(assetId, url) !== key) {
        URL.revokeObjectURL(objectUrl)
        this.objectUrls.delete(assetId)
      }
    }
    const listed = new Set(this.state.assets.map((asset) => asset.id))
    for (const key of this.failed) if (!listed.has(key.split('\n')[0])) this.failed.delete(key)
  }
}
