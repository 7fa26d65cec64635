// Texts of the photo details drawer and the snapshot form, kept pure so they
// can be checked without a page.
import type { PhotoMetadata } from '../../model/types'

export function cameraLine(make: string | null | undefined, model: string | null | undefined, none: string): string {
  const m = (make ?? '').trim()
  const n = (model ?? '').trim()
  if (!m && !n) return none
  if (!m) return n
  if (!n) return m
  return n.toLowerCase().includes(m.toLowerCase()) ? n : `${m} ${n}`
}

/** The white balance chip, or null when the photo does not say (no placeholder is shown). */
export function whiteBalanceChip(metadata: PhotoMetadata | null | undefined): { text: string; title: string } | null {
  if (metadata?.whiteBalance === 'auto') return { text: 'WB auto', title: 'Automatic white balance' }
  if (metadata?.whiteBalance === 'manual') return { text: 'WB manual', title: 'Manual white balance' }
  return null
}

export function classifiedBy(source: string | undefined): string {
  if (source === 'user') return 'Your override'
  if (source === 'metadata') return 'Photo metadata'
  return 'Inferred'
}

/** The field of view the drawer proposes for a partial panorama. */
export const proposedFov = (fov: number | null | undefined) => (fov && fov >= 30 && fov <= 359 ? fov : 180)

export interface SnapshotForm {
  // Number fields hand back numbers once edited, text before.
  width: string | number
  height: string | number
  format: 'jpeg' | 'png'
}

/** The first failing rule of the snapshot form, or null. */
export function snapshotFormError(form: SnapshotForm): string | null {
  const whole = (value: string | number) => {
    const text = String(value).trim()
    return /^\d+$/.test(text) ? Number(text) : Number.NaN
  }
  const width = whole(form.width)
  const height = whole(form.height)
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 50 || height < 50)
    return 'Enter whole-number dimensions of at least 50 px.'
  if (width > 8000 || height > 8000 || width * height > 40_000_000)
    return 'Use dimensions up to 8,000 px and 40 megapixels.'
  if (form.format === 'png' && width * height > 16_000_000)
    return 'Lossless PNG is limited to 16 megapixels. Choose JPEG for larger output.'
  return null
}

const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/g

/** The name proposed for a snapshot of a photo in a view mode. */
export function snapshotFileName(
  fileName: string | null | undefined,
  viewMode: string,
  format: 'jpeg' | 'png',
): string {
  const name = fileName || 'panorama'
  const dot = name.lastIndexOf('.')
  let stem = (dot > 0 ? name.slice(0, dot) : name).normalize('NFKC').replace(FORBIDDEN, '-').replace(/\s+/g, ' ').trim()
  stem = stem.slice(0, 100) || 'panorama'
  return `lumivora-snapshot-${stem}-${viewMode}.${format === 'png' ? 'png' : 'jpg'}`
}

export const SNAPSHOT_PRESETS = [
  { label: 'Square', width: 2160, height: 2160 },
  { label: 'Story', width: 1080, height: 1920 },
  { label: 'YouTube', width: 1280, height: 720 },
  { label: 'Desktop 4K', width: 3840, height: 2160 },
] as const
