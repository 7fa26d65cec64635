// The sizes a snapshot of the stage may have, and the refusals of the others.
export interface SnapshotRequest {
  width: number
  height: number
  format: 'jpeg' | 'png'
}

export const SNAPSHOT_MIN_SIDE = 50
export const SNAPSHOT_MAX_SIDE = 8000
export const SNAPSHOT_MAX_PIXELS = 40_000_000
export const SNAPSHOT_MAX_PNG_PIXELS = 16_000_000

export const SNAPSHOT_NOT_READY = 'The photo is still preparing. Try the snapshot again in a moment.'

/** The stage's own refusal of a snapshot size, or null. */
export function snapshotLimitError({ width, height, format }: SnapshotRequest): string | null {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < SNAPSHOT_MIN_SIDE || height < SNAPSHOT_MIN_SIDE)
    return 'Snapshot dimensions must be whole numbers of at least 50 pixels.'
  if (width > SNAPSHOT_MAX_SIDE || height > SNAPSHOT_MAX_SIDE || width * height > SNAPSHOT_MAX_PIXELS)
    return 'This snapshot is too large. Use dimensions up to 8,000 px and 40 megapixels.'
  if (format === 'png' && width * height > SNAPSHOT_MAX_PNG_PIXELS)
    return 'Lossless PNG snapshots are limited to 16 megapixels. Use JPEG for larger output.'
  return null
}
