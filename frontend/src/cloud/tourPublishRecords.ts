// The publish record kept on disk after every scene, so that a publish cut
// short by closing the program can be continued: how it is built, which saved
// entries can be trusted, and the keeper a publisher saves through.
import { recordSchemeUrl } from '../shared/schemeUrls'
import type { PublisherSave, PublishScene } from './tourPublisher'

export interface PublishPreview {
  url: string
  yaw: number
}

export interface PublishRecord {
  version: 1
  tourId: string
  idempotencyKey: string
  request: { title: string; scenes: unknown[]; [key: string]: unknown }
  scenes: PublishScene[]
  shareId: string
  createdAt: number
  updatedAt: number
  expiresAt: number
  done: number
  bytesSent: number
  bytesTotal: number
  preview?: PublishPreview
}

export interface SavedTourPublish {
  tourId: string
  record: unknown
  photos: boolean
}

const HOUR_MS = 3600 * 1000
const SINCE_SAVE_MS = 24 * HOUR_MS
const SINCE_START_MS = 72 * HOUR_MS

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const filled = (value: unknown): value is string => typeof value === 'string' && value !== ''

/** When a record stops being offered: the publication's own expiry, else a day after this save and at most three after the first. */
export function recordExpiry(publicationExpiresAt: string | undefined, createdAt: number, updatedAt: number): number {
  const given = publicationExpiresAt ? Date.parse(publicationExpiresAt) : Number.NaN
  if (Number.isFinite(given)) return given
  return Math.min(updatedAt + SINCE_SAVE_MS, createdAt + SINCE_START_MS)
}

export function publishRecordOf(
  save: PublisherSave,
  tourId: string,
  createdAt: number,
  updatedAt: number,
  preview?: PublishPreview,
): PublishRecord {
  const record: PublishRecord = {
    version: 1,
    tourId,
    idempotencyKey: save.idempotencyKey,
    request: save.request as PublishRecord['request'],
    scenes: save.scenes.map(({ localId, row, fileSize }) => ({ localId, row, fileSize })),
    shareId: save.shareId,
    createdAt,
    updatedAt,
    expiresAt: recordExpiry(save.expiresAt, createdAt, updatedAt),
    done: save.done,
    bytesSent: save.bytesSent,
    bytesTotal: save.bytesTotal,
  }
  // The picture's served address changes with every launch; the record keeps the lasting one.
  if (preview) record.preview = { url: recordSchemeUrl(preview.url), yaw: preview.yaw }
  return record
}

/** The record of a saved entry, or null when it cannot be trusted. */
export function usableRecord(entry: SavedTourPublish): PublishRecord | null {
  const r = entry.record
  if (!isObject(r) || r.version !== 1 || !filled(r.idempotencyKey) || !filled(r.shareId)) return null
  const request = r.request
  if (!isObject(request) || typeof request.title !== 'string' || !Array.isArray(request.scenes)) return null
  const scenes = r.scenes
  if (!Array.isArray(scenes) || scenes.length === 0) return null
  const scenesFit = scenes.every(
    (s) => isObject(s) && filled(s.localId) && Number.isInteger(s.row) && (s.row as number) >= 0 && finite(s.fileSize),
  )
  if (!scenesFit) return null
  const figures = ['createdAt', 'updatedAt', 'expiresAt', 'done', 'bytesSent', 'bytesTotal'] as const
  if (!figures.every((key) => finite(r[key]))) return null
  return { ...(r as unknown as PublishRecord), tourId: entry.tourId }
}

export interface RecordStorage {
  keepTourPublish(tourId: string, record: unknown): Promise<unknown>
  forgetTourPublish(tourId: string): Promise<unknown>
}

/** The keep and forget of one publish; `createdAt` is fixed the first time it saves. */
export function recordKeeper(
  storage: RecordStorage,
  tourId: string,
  createdAt: number | undefined,
  preview: PublishPreview | undefined,
  now: () => number,
) {
  let first = createdAt
  return {
    keep(save: PublisherSave) {
      const at = now()
      first ??= at
      return storage.keepTourPublish(tourId, publishRecordOf(save, tourId, first, at, preview))
    },
    forget() {
      return storage.forgetTourPublish(tourId)
    },
  }
}
