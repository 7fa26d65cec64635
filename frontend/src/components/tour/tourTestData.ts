// Stops and scene pictures for the tour tests: a stop every 5 m northwards, a picture per row.
import type { TourSceneImage, TourStop } from './tourDraft'

export const tourStop = (index: number, row: number, time = row / 30, extra: Partial<TourStop> = {}): TourStop => ({
  index,
  row,
  time,
  reason: 'distance',
  x: 0,
  y: index * 5,
  height: 0,
  walked: index * 5,
  forwardYaw: 0,
  ...extra,
})

export const tourImage = (row: number): TourSceneImage => ({
  row,
  time: row / 30,
  url: `u${row}`,
  thumbnailUrl: `t${row}`,
  width: 4096,
  height: 2048,
  fileSize: 1000 + row,
  sha256: 'ab'.repeat(32),
  thumbnailSize: 100,
})
