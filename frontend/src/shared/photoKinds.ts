import type { PhotoRecord } from '../model/types'

/** Whether a photo covers the whole sphere as one equirectangular picture. */
export const isFull360 = (photo: PhotoRecord | null | undefined) =>
  !!photo &&
  photo.kind === 'sphere360' &&
  photo.projection?.type === 'equirectangular' &&
  (photo.projection?.horizontalFov ?? 0) >= 359
