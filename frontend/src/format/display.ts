// Short display texts for values every screen shows. Pure, never throw, and
// answer a fixed placeholder for missing or invalid input.
import type { PhotoKind, PhotoMetadata } from '../model/types'

const plain = (maximumFractionDigits: number, extra: Intl.NumberFormatOptions = {}) =>
  new Intl.NumberFormat(undefined, { maximumFractionDigits, useGrouping: false, ...extra })

const isPositive = (value: number) => Number.isFinite(value) && value > 0

function parseDate(text: string | null | undefined): Date | null {
  if (!text) return null
  const date = new Date(text)
  return Number.isNaN(date.getTime()) ? null : date
}

/**
 * Capture times come from the camera's clock, which keeps no offset: the
 * catalog stores that wall-clock time as if it were UTC. Shown in UTC, it
 * reads as the time the camera showed, wherever the viewer is.
 */
export interface DateOptions {
  wallClock?: boolean
}

const zoneOf = (options?: DateOptions) => (options?.wallClock ? { timeZone: 'UTC' } : {})

export function formatDate(text: string | null | undefined, options?: DateOptions): string {
  const date = parseDate(text)
  if (!date) return 'Date unavailable'
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric', ...zoneOf(options) })
}

export function formatDateTime(text: string | null | undefined, options?: DateOptions): string {
  if (!text) return 'Not yet'
  const date = parseDate(text)
  if (!date) return 'Unknown'
  return date.toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    ...zoneOf(options),
  })
}

/** A photo's capture time as the camera showed it. */
export const formatCaptureDate = (text: string | null | undefined) => formatDate(text, { wallClock: true })
export const formatCaptureDateTime = (text: string | null | undefined) => formatDateTime(text, { wallClock: true })

/** A media duration: m:ss, or h:mm:ss from an hour on. */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00'
  const whole = Math.floor(seconds)
  const h = Math.floor(whole / 3600)
  const m = Math.floor((whole % 3600) / 60)
  const s = String(whole % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`
}

export function formatShortDateTime(milliseconds: number): string {
  if (!Number.isFinite(milliseconds)) return 'Unknown'
  return new Date(milliseconds).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  })
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 KB'
  let step = 0
  while (step < BYTE_UNITS.length - 1 && bytes >= 1024 ** (step + 1)) step += 1
  const value = bytes / 1024 ** step
  const digits = step === 0 ? 0 : 1
  return `${value.toLocaleString(undefined, { maximumFractionDigits: digits })} ${BYTE_UNITS[step]}`
}

export function formatPixelSize(width: number, height: number): string {
  const whole = plain(0)
  return `${whole.format(width)} × ${whole.format(height)}`
}

export function formatIso(iso: number): string {
  return isPositive(iso) ? `ISO ${plain(0).format(iso)}` : 'ISO —'
}

export function formatFocalLength(millimetres: number): string {
  return isPositive(millimetres) ? `${plain(2).format(millimetres)} mm` : '— mm'
}

export function formatExposureBias(ev: number): string {
  if (!Number.isFinite(ev)) return '— EV'
  return `${plain(2, { signDisplay: 'exceptZero' }).format(ev)} EV`
}

export function formatAperture(fNumber: number): string {
  return isPositive(fNumber) ? `ƒ/${plain(2).format(fNumber)}` : 'ƒ/—'
}

export function formatShutter(seconds: number): string {
  if (!isPositive(seconds)) return '— s'
  if (seconds >= 1) return `${plain(2).format(seconds)} s`
  const reciprocal = 1 / seconds
  const nearest = Math.round(reciprocal)
  if (reciprocal >= 2 && Math.abs(reciprocal - nearest) <= Math.max(0.02, reciprocal * 0.000001)) {
    return `1/${plain(0).format(nearest)} s`
  }
  return `${plain(4).format(seconds)} s`
}

export function formatPhotoKind(kind: PhotoKind | string | null | undefined): string {
  if (kind === 'sphere360') return '360°'
  if (kind === 'partial') return 'Partial'
  return 'Standard'
}

const FORMAT_NAMES: Record<string, string> = {
  jpg: 'JPEG',
  jpeg: 'JPEG',
  heic: 'HEIC',
  heif: 'HEIF',
  png: 'PNG',
  webp: 'WebP',
}

export function formatFileFormat(format: string | null | undefined, contentType?: string | null): string {
  let name = (format ?? '').trim().toLowerCase()
  if (!name) {
    const type = contentType ?? ''
    name = type
      .slice(type.lastIndexOf('/') + 1)
      .trim()
      .toLowerCase()
  }
  if (!name) return 'Unknown'
  return FORMAT_NAMES[name] ?? name.toUpperCase()
}

export interface HdrLabel {
  short: string
  long: string
}

export function describeHdr(metadata: PhotoMetadata | null | undefined): HdrLabel | null {
  const hdr = metadata?.hdr
  if (hdr === 'merged') return { short: 'HDR', long: 'HDR, merged by the camera' }
  if (hdr !== 'bracket') return null
  const shot = metadata?.bracketShot || 0
  const total = metadata?.bracketShots || 0
  if (shot && total) {
    return { short: `HDR ${shot}/${total}`, long: `HDR bracket, shot ${shot} of ${total} (not merged)` }
  }
  if (shot) return { short: `HDR · ${shot}`, long: `HDR bracket, shot ${shot} (not merged)` }
  return { short: 'HDR', long: 'HDR bracket shot (not merged)' }
}

const UNC_LONG_PREFIX = '\\\\?\\unc\\'
const LONG_PREFIX = '\\\\?\\'

function stripLongPathPrefix(path: string): string {
  const lower = path.toLowerCase()
  if (lower.startsWith(UNC_LONG_PREFIX)) return `\\\\${path.slice(UNC_LONG_PREFIX.length)}`
  if (lower.startsWith(LONG_PREFIX)) return path.slice(LONG_PREFIX.length)
  return path
}

/** The last three parts of a long path, for narrow places; the full path belongs in the tooltip. */
export function shortenPath(path: string): string {
  const stripped = stripLongPathPrefix(path ?? '')
  const separator = stripped.includes('\\') ? '\\' : '/'
  const parts = stripped.split(/[\\/]+/).filter((part) => part.length > 0)
  if (parts.length < 4) return stripped
  return `…${separator}${parts.slice(-3).join(separator)}`
}
