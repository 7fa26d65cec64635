// Text and icon markups become PNG pictures here, in the page, before they are stored as
// edit assets; the native side places and composes those pictures, never the text itself.

export const MARKUP_ICONS = ['pin', 'info', 'camera', 'arrow-left', 'arrow-right', 'star'] as const
export type MarkupIconId = (typeof MARKUP_ICONS)[number]

export interface TextRasterSpec {
  text: string
  style?: { color?: string; backgroundColor?: string; fontWeight?: number; alignment?: string }
  fontSize?: number
  padding?: number
  maxLineWidth?: number
  maxLines?: number
}
export interface IconRasterSpec {
  iconId: string
  color?: string
  backgroundColor?: string
  size?: number
}
export interface MarkupRaster {
  dataUrl: string
  width: number
  height: number
  aspectRatio: number
}

const MAX_SIDE = 2048
const MAX_CLUSTERS = 4096
const PNG_PREFIX = 'data:image/png;base64,'
const FONT_FAMILIES = '"IBM Plex Sans", system-ui, -apple-system, BlinkMacSystemFont, sans-serif'
const RASTER_BACKGROUND = '#102018cc'

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const roundedIn = (value: unknown, low: number, high: number, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? clamp(Math.round(value), low, high) : fallback

/** "#" with 3, 4, 6 or 8 hexadecimal digits, or "transparent"; anything else is the fallback. */
export function markupColor(value: unknown, fallback: string): string {
  if (typeof value !== 'string') return fallback
  return value === 'transparent' || /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(value) ? value : fallback
}

export function graphemes(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter
  if (!Segmenter) return [...text]
  return [...new Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment)
}

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g

export function sanitizeMarkupText(text: string): string {
  const clean = String(text ?? '')
    .replace(/\r\n?/g, '\n')
    .replace(CONTROL, '')
  const clusters = graphemes(clean)
  return clusters.length > MAX_CLUSTERS ? clusters.slice(0, MAX_CLUSTERS).join('') : clean
}

export interface TextLayout {
  font: string
  lineHeight: number
  lineWidth: number
  padding: number
  maxLines: number
}

export function textLayout(spec: TextRasterSpec): TextLayout {
  const fontSize = roundedIn(spec.fontSize, 24, 128, 64)
  const padding = roundedIn(spec.padding, 0, 128, 40)
  const widthBound = MAX_SIDE - 2 * padding
  const lineWidth = roundedIn(spec.maxLineWidth, 64, widthBound, Math.min(1024, widthBound))
  const lineHeight = Math.ceil(1.28 * fontSize)
  const maxLines = Math.min(roundedIn(spec.maxLines, 1, 24, 16), Math.max(1, Math.floor(widthBound / lineHeight)))
  const weight = spec.style?.fontWeight === 400 ? 400 : 600
  return { font: `${weight} ${fontSize}px ${FONT_FAMILIES}`, lineHeight, lineWidth, padding, maxLines }
}

/**
 * Greedy wrapping of sanitised text into at most `maxLines` lines of at most `lineWidth`;
 * a word wider than a line is cut into grapheme chunks; text left over ends the last line in "…".
 */
export function wrapText(text: string, measure: (s: string) => number, lineWidth: number, maxLines: number): string[] {
  const lines: string[] = []
  let truncated = false
  const push = (line: string) => {
    if (lines.length >= maxLines) {
      truncated = true
      return false
    }
    lines.push(line.replace(/\s+$/, ''))
    return true
  }
  const chunks = (word: string) => {
    const parts: string[] = []
    let part = ''
    for (const cluster of graphemes(word)) {
      if (part && measure(part + cluster) > lineWidth) {
        parts.push(part)
        part = cluster
      } else part += cluster
    }
    if (part) parts.push(part)
    return parts
  }
  paragraphs: for (const paragraph of text.split('\n')) {
    const tokens = paragraph.match(/\s+|\S+/g) ?? []
    let line = ''
    for (const token of tokens) {
      const pieces = /\s/.test(token) || measure(token) <= lineWidth ? [token] : chunks(token)
      for (const piece of pieces) {
        if (measure(line + piece) <= lineWidth || line === '') line += piece
        else {
          if (!push(line)) break paragraphs
          line = piece.replace(/^\s+/, '')
        }
      }
    }
    if (!push(line)) break
  }
  if (truncated && lines.length > 0) {
    const last = graphemes(lines[lines.length - 1])
    while (last.length > 0 && measure(last.join('') + '…') > lineWidth) last.pop()
    lines[lines.length - 1] = last.join('') + '…'
  }
  return lines
}

const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/

function canvas2d(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  if (typeof document === 'undefined' || typeof document.createElement !== 'function') {
    throw new Error('Markup rasterization requires a browser canvas.')
  }
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d', { alpha: true, colorSpace: 'srgb' }) as CanvasRenderingContext2D | null
  if (!context) throw new Error('The browser could not create a 2D markup canvas.')
  return { canvas, context }
}

function encoded(canvas: HTMLCanvasElement): MarkupRaster {
  const dataUrl = canvas.toDataURL('image/png')
  if (!dataUrl.startsWith(PNG_PREFIX)) throw new Error('The browser could not encode the markup as PNG.')
  return { dataUrl, width: canvas.width, height: canvas.height, aspectRatio: canvas.width / canvas.height }
}

function roundedRect(c: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  c.beginPath()
  c.moveTo(x + r, y)
  c.arcTo(x + w, y, x + w, y + h, r)
  c.arcTo(x + w, y + h, x, y + h, r)
  c.arcTo(x, y + h, x, y, r)
  c.arcTo(x, y, x + w, y, r)
  c.closePath()
}

export function rasterizeTextMarkup(spec: TextRasterSpec): MarkupRaster {
  const layout = textLayout(spec)
  const color = markupColor(spec.style?.color, '#ffffff')
  const background = markupColor(spec.style?.backgroundColor, RASTER_BACKGROUND)
  const alignment =
    spec.style?.alignment === 'left' || spec.style?.alignment === 'right' ? spec.style.alignment : 'center'
  const text = sanitizeMarkupText(spec.text)
  const probe = canvas2d(1, 1).context
  probe.font = layout.font
  const measure = (s: string) => probe.measureText(s).width
  const lines = text === '' ? [] : wrapText(text, measure, layout.lineWidth, layout.maxLines)
  const widest = Math.max(0, ...lines.map(measure))
  const p = layout.padding
  const width = lines.length === 0 ? 64 : clamp(Math.min(layout.lineWidth, Math.ceil(widest)) + 2 * p, 1, MAX_SIDE)
  const height = lines.length === 0 ? 64 : clamp(lines.length * layout.lineHeight + 2 * p, 1, MAX_SIDE)
  const { canvas, context: c } = canvas2d(width, height)
  if (background !== 'transparent') {
    c.fillStyle = background
    roundedRect(c, 0, 0, width, height, Math.min(24, width / 4, height / 4))
    c.fill()
  }
  c.font = layout.font
  c.textBaseline = 'middle'
  c.textAlign = alignment
  c.direction = RTL.test(text) ? 'rtl' : 'ltr'
  c.fillStyle = color
  const x = alignment === 'left' ? p : alignment === 'right' ? width - p : width / 2
  lines.forEach((line, i) => c.fillText(line, x, p + (i + 0.5) * layout.lineHeight, layout.lineWidth))
  return encoded(canvas)
}

type Point = [number, number]

const ICON_PATHS: Record<
  MarkupIconId,
  (c: CanvasRenderingContext2D, at: (x: number, y: number) => Point, s: number) => void
> = {
  pin(c, at, s) {
    c.beginPath()
    c.moveTo(...at(0.5, 0.78))
    c.bezierCurveTo(...at(0.43, 0.67), ...at(0.29, 0.52), ...at(0.29, 0.38))
    c.arc(...at(0.5, 0.38), 0.21 * s, Math.PI, 0)
    c.bezierCurveTo(...at(0.71, 0.52), ...at(0.57, 0.67), ...at(0.5, 0.78))
    c.closePath()
    c.stroke()
    c.beginPath()
    c.arc(...at(0.5, 0.38), 0.065 * s, 0, 2 * Math.PI)
    c.stroke()
  },
  info(c, at, s) {
    c.beginPath()
    c.arc(...at(0.5, 0.5), 0.29 * s, 0, 2 * Math.PI)
    c.stroke()
    c.beginPath()
    c.moveTo(...at(0.5, 0.46))
    c.lineTo(...at(0.5, 0.66))
    c.stroke()
    c.beginPath()
    c.arc(...at(0.5, 0.35), 0.025 * s, 0, 2 * Math.PI)
    c.fill()
  },
  camera(c, at, s) {
    roundedRect(c, ...at(0.2, 0.31), 0.6 * s, 0.43 * s, 0.06 * s)
    c.stroke()
    c.beginPath()
    c.moveTo(...at(0.34, 0.31))
    c.lineTo(...at(0.4, 0.23))
    c.lineTo(...at(0.6, 0.23))
    c.lineTo(...at(0.66, 0.31))
    c.stroke()
    c.beginPath()
    c.arc(...at(0.5, 0.52), 0.13 * s, 0, 2 * Math.PI)
    c.stroke()
  },
  'arrow-left'(c, at) {
    polyline(c, [at(0.73, 0.5), at(0.27, 0.5)])
    polyline(c, [at(0.43, 0.32), at(0.25, 0.5), at(0.43, 0.68)])
  },
  'arrow-right'(c, at) {
    polyline(c, [at(0.27, 0.5), at(0.73, 0.5)])
    polyline(c, [at(0.57, 0.32), at(0.75, 0.5), at(0.57, 0.68)])
  },
  star(c, at) {
    const points = Array.from({ length: 10 }, (_, i) => {
      const angle = ((-90 + i * 36) * Math.PI) / 180
      const r = i % 2 === 0 ? 0.3 : 0.13
      return at(0.5 + r * Math.cos(angle), 0.5 + r * Math.sin(angle))
    })
    polyline(c, points, true)
  },
}

function polyline(c: CanvasRenderingContext2D, points: Point[], closed = false) {
  c.beginPath()
  points.forEach((point, i) => (i === 0 ? c.moveTo(...point) : c.lineTo(...point)))
  if (closed) c.closePath()
  c.stroke()
}

export function rasterizeIconMarkup(spec: IconRasterSpec): MarkupRaster {
  const draw = (ICON_PATHS as Record<string, (typeof ICON_PATHS)[MarkupIconId]>)[spec.iconId]
  if (!Object.hasOwn(ICON_PATHS, spec.iconId) || !draw) throw new Error(`Unsupported markup icon: ${spec.iconId}`)
  const s = roundedIn(spec.size, 128, 2048, 512)
  const { canvas, context: c } = canvas2d(s, s)
  const background = markupColor(spec.backgroundColor, RASTER_BACKGROUND)
  const color = markupColor(spec.color, '#ffffff')
  if (background !== 'transparent') {
    c.fillStyle = background
    c.beginPath()
    c.arc(s / 2, s / 2, 0.48 * s, 0, 2 * Math.PI)
    c.fill()
  }
  c.strokeStyle = color
  c.fillStyle = color
  c.lineCap = 'round'
  c.lineJoin = 'round'
  c.lineWidth = 0.065 * s
  draw(c, (x, y) => [x * s, y * s], s)
  return encoded(canvas)
}

/** The colour field's two parts of one colour text: RGB for the picker and the opacity slider. */
export function colorParts(value: unknown, fallbackRgb = '#000000'): { rgb: string; opacity: number } {
  if (value === 'transparent') return { rgb: fallbackRgb, opacity: 0 }
  if (typeof value !== 'string' || markupColor(value, '') === '') return { rgb: fallbackRgb, opacity: 1 }
  let hex = value.slice(1).toLowerCase()
  if (hex.length <= 4) hex = [...hex].map((d) => d + d).join('')
  return { rgb: `#${hex.slice(0, 6)}`, opacity: hex.length === 8 ? parseInt(hex.slice(6), 16) / 255 : 1 }
}

export function colorText(rgb: string, opacity: number): string {
  const alpha = Number.isFinite(opacity) ? Math.round(clamp(opacity, 0, 1) * 255) : 255
  const six = rgb.toLowerCase()
  return alpha === 255 ? six : `${six}${alpha.toString(16).padStart(2, '0')}`
}

/** Loads the text face first, so the first picture is not measured and drawn in a fallback face. */
export async function loadMarkupFont(spec: TextRasterSpec): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts) return
  try {
    await document.fonts.load(textLayout(spec).font, spec.text || 'A')
  } catch {
    // A face that cannot load leaves the system fallback, which still draws the text.
  }
}
