// Hotspot properties: defaults, the checks applied when they are set, and the one way to give
// a hotspot markup. A plain string is always shown as text; only `hotspotHtml` (which escapes
// every value put into it) or a DOM node becomes content, so text from a user or a file can
// never turn into markup.
import { ANCHORS, type PolygonPoint } from './hotspotGeometry'

export type HotspotKind = 'html' | 'image' | 'polygon'

/** Markup written in code; build it with `hotspotHtml`. */
export class HotspotMarkup {
  readonly markup: string
  constructor(markup: string) {
    this.markup = markup
  }
  toString(): string {
    return this.markup
  }
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: unknown): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c])
}

/** Tagged template: the literal parts are markup, every interpolated value is escaped (or nested markup). */
export function hotspotHtml(strings: TemplateStringsArray, ...values: unknown[]): HotspotMarkup {
  let out = strings[0]
  values.forEach((value, i) => {
    out += value instanceof HotspotMarkup ? value.markup : escapeHtml(value)
    out += strings[i + 1]
  })
  return new HotspotMarkup(out)
}

/** What an HTML hotspot shows: text (never parsed), markup from `hotspotHtml`, or a node. */
export type HotspotContent = string | HotspotMarkup | Node | null

export interface Crop {
  x: number
  y: number
  w: number
  h: number
}

export type HotspotSource = HTMLImageElement | HTMLCanvasElement | HTMLVideoElement | ImageBitmap | OffscreenCanvas

export interface HotspotProps {
  yaw: number
  pitch: number
  depth: number
  tx: number
  ty: number
  tz: number
  origin: 'sphere' | 'world'
  distorted: boolean
  rx: number
  ry: number
  rz: number
  rotationOrder: string
  rotate: number
  width: number | null
  height: number | null
  scale: number
  ox: number
  oy: number
  anchor: string
  zOrder: number
  opacity: number
  visible: boolean
  enabled: boolean
  cursor: string
  capture: boolean
  captureWheel: boolean
  nativeContextMenu: boolean
  keep: boolean
  html: HotspotContent
  className: string
  overflow: string
  oversampling: number
  url: string | null
  source: HotspotSource | null
  crop: Crop | null
  points: PolygonPoint[]
  line: boolean
  fillColor: number
  fillAlpha: number
  borderColor: number
  borderAlpha: number
  borderWidth: number
  fillColorHover: number | null
  borderColorHover: number | null
  data: unknown
}

export const HOTSPOT_DEFAULTS: Readonly<HotspotProps> = Object.freeze({
  yaw: 0,
  pitch: 0,
  depth: 1000,
  tx: 0,
  ty: 0,
  tz: 0,
  origin: 'sphere',
  distorted: false,
  rx: 0,
  ry: 0,
  rz: 0,
  rotationOrder: 'yxz',
  rotate: 0,
  width: null,
  height: null,
  scale: 1,
  ox: 0,
  oy: 0,
  anchor: 'center',
  zOrder: 0,
  opacity: 1,
  visible: true,
  enabled: true,
  cursor: '',
  capture: true,
  captureWheel: false,
  nativeContextMenu: false,
  keep: false,
  html: null,
  className: '',
  overflow: 'visible',
  oversampling: 1,
  url: null,
  source: null,
  crop: null,
  points: [],
  line: false,
  fillColor: 0xaaaaaa,
  fillAlpha: 0.5,
  borderColor: 0xaaaaaa,
  borderAlpha: 1,
  borderWidth: 3,
  fillColorHover: null,
  borderColorHover: null,
  data: undefined,
})

export const NUMERIC_PROPS = [
  'yaw',
  'pitch',
  'depth',
  'tx',
  'ty',
  'tz',
  'rx',
  'ry',
  'rz',
  'rotate',
  'scale',
  'ox',
  'oy',
  'zOrder',
  'opacity',
  'oversampling',
  'fillAlpha',
  'borderAlpha',
  'borderWidth',
] as const
type NumericProp = (typeof NUMERIC_PROPS)[number]

const BOOLEAN_PROPS = [
  'distorted',
  'visible',
  'enabled',
  'capture',
  'captureWheel',
  'nativeContextMenu',
  'keep',
  'line',
] as const
const KNOWN = new Set(Object.keys(HOTSPOT_DEFAULTS))

export function parseCrop(value: unknown): Crop | null {
  let parts: unknown[]
  if (typeof value === 'string') parts = value.split('|').map((t) => (t.trim() === '' ? NaN : Number(t)))
  else if (value && typeof value === 'object') {
    const c = value as Record<string, unknown>
    parts = [c.x, c.y, c.w, c.h]
  } else return null
  if (parts.length !== 4) return null
  const [x, y, w, h] = parts.map((p) => (typeof p === 'number' ? p : Number.NaN))
  if (![x, y, w, h].every(Number.isFinite) || !(w > 0) || !(h > 0)) return null
  return { x, y, w, h }
}

/** A colour from a number or a "#rrggbb" / "0xrrggbb" text; null when unreadable. */
export function parseColour(value: unknown): number | null {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 0 && value <= 0xffffff ? value : null
  if (typeof value !== 'string') return null
  const text = value.trim()
  const hex = text.startsWith('#') ? text.slice(1) : /^0x/i.test(text) ? text.slice(2) : null
  if (hex === null || !/^[0-9a-f]{1,6}$/i.test(hex)) return null
  return Number.parseInt(hex, 16)
}

export const colourRgb = (colour: number): [number, number, number] => [
  ((colour >> 16) & 255) / 255,
  ((colour >> 8) & 255) / 255,
  (colour & 255) / 255,
]

export interface PropChange {
  /** Polygon corners or the line flag changed. */
  geometry: boolean
  /** The picture's url or source changed. */
  picture: boolean
  /** The HTML content changed. */
  content: boolean
}

/**
 * Writes the known, defined entries of `partial` into `props` with their checks, and tells
 * what needs rebuilding.
 */
export function applyHotspotProps(props: HotspotProps, partial: Record<string, unknown>): PropChange {
  const change: PropChange = { geometry: false, picture: false, content: false }
  const target = props as unknown as Record<string, unknown>
  for (const [key, value] of Object.entries(partial)) {
    if (!KNOWN.has(key) || value === undefined) continue
    if ((NUMERIC_PROPS as readonly string[]).includes(key)) {
      const n = Number(value)
      target[key] = Number.isFinite(n) ? n : HOTSPOT_DEFAULTS[key as NumericProp]
    } else if ((BOOLEAN_PROPS as readonly string[]).includes(key)) {
      const before = target[key]
      target[key] = !!value
      if (key === 'line' && before !== target[key]) change.geometry = true
    } else if (key === 'width' || key === 'height') {
      target[key] = typeof value === 'number' && Number.isFinite(value) ? value : null
    } else if (key === 'crop') {
      props.crop = parseCrop(value)
    } else if (key === 'fillColor' || key === 'borderColor') {
      target[key] = parseColour(value) ?? HOTSPOT_DEFAULTS[key]
    } else if (key === 'fillColorHover' || key === 'borderColorHover') {
      target[key] = value === null ? null : (parseColour(value) ?? 0)
    } else if (key === 'points') {
      props.points = Array.isArray(value) ? value.map((p) => ({ yaw: Number(p?.yaw), pitch: Number(p?.pitch) })) : []
      change.geometry = true
    } else if (key === 'url') {
      const url = value === null ? null : String(value)
      if (url !== props.url) change.picture = true
      props.url = url
    } else if (key === 'source') {
      if (value !== props.source) change.picture = true
      props.source = (value ?? null) as HotspotSource | null
    } else if (key === 'html') {
      props.html = value as HotspotContent
      change.content = true
    } else if (key === 'origin') {
      props.origin = value === 'world' ? 'world' : 'sphere'
    } else if (key === 'anchor') {
      props.anchor = typeof value === 'string' && value in ANCHORS ? value : 'center'
    } else if (key === 'data') {
      props.data = value
    } else {
      target[key] = String(value ?? '')
    }
  }
  return change
}

export function defaultKind(definition: {
  kind?: unknown
  points?: unknown
  url?: unknown
  source?: unknown
}): HotspotKind {
  if (definition.kind === 'html' || definition.kind === 'image' || definition.kind === 'polygon') return definition.kind
  if (Array.isArray(definition.points) && definition.points.length > 0) return 'polygon'
  if (definition.url || definition.source) return 'image'
  return 'html'
}

/** Puts content into an element: text stays text, markup is parsed, nodes are moved in. */
export function fillContent(element: HTMLElement, content: HotspotContent): void {
  if (content instanceof HotspotMarkup) element.innerHTML = content.markup
  else if (typeof Node !== 'undefined' && content instanceof Node) element.replaceChildren(content)
  else element.textContent = content === null || content === undefined ? '' : String(content)
}
