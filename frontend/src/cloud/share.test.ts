// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../model/types'
import type { CloudProfile } from './auth'
import {
  isExpired,
  photoShareability,
  preparedShareability,
  shareRequest,
  storageCheck,
  type PreparedShareAsset,
  type TransferRecord,
} from './share'
import { partial, type DeepPartial } from '../backend/testing/records'

const photo = (extra: DeepPartial<PhotoRecord>): PhotoRecord =>
  partial<PhotoRecord>({
    id: 'p1',
    rootId: 'r',
    fileName: 'a.jpg',
    kind: 'sphere360',
    mediaKind: 'photo',
    contentType: 'image/jpeg',
    width: 8000,
    height: 4000,
    ...extra,
  })
const gpano = (left: number) => ({
  classificationSource: 'metadata' as const,
  projection: {
    type: 'equirectangular',
    horizontalFov: 360,
    fullWidthPixels: 8000,
    fullHeightPixels: 4000,
    croppedWidthPixels: 8000,
    croppedHeightPixels: 3000,
    croppedLeftPixels: left,
    croppedTopPixels: 500,
  },
})
const asset = (extra: Partial<PreparedShareAsset> = {}): PreparedShareAsset => ({
  assetId: 'a',
  photoId: 'p1',
  fileName: 'a.jpg',
  fileSizeBytes: 1000,
  contentType: 'image/jpeg',
  width: 8000,
  height: 4000,
  sha256: 'a'.repeat(64),
  ...extra,
})

describe('what can be shared', () => {
  it.each([
    ['a video', photo({ mediaKind: 'video' }), 'Dovod Ezera supports 360° photos only.'],
    ['a partial panorama', photo({ kind: 'partial' }), 'Dovod Ezera supports full 360° photos only.'],
    ['a HEIC photo', photo({ contentType: 'image/heic' }), 'Dovod Ezera supports 360° JPEG and PNG photos only.'],
    ['8000 × 4100 (1.951)', photo({ height: 4100 }), 'Share this 360° photo'],
    [
      'a 3:1 strip',
      photo({ height: 2667 }),
      'This photo needs a 2:1 ratio or complete full-width GPano metadata before it can be shared.',
    ],
    ['a 8000 × 3000 crop of a full-width sphere', photo({ height: 3000, ...gpano(0) }), 'Share this 360° photo'],
    [
      'the same crop starting one pixel in',
      photo({ height: 3000, ...gpano(1) }),
      'This photo needs a 2:1 ratio or complete full-width GPano metadata before it can be shared.',
    ],
  ])('%s', (_name, record, reason) => {
    expect(photoShareability(record).reason).toBe(reason)
  })

  it('sends the projection only with complete full-width metadata', () => {
    expect(shareRequest(photo({ height: 3000, ...gpano(0) }), asset(), ' T ')).toMatchObject({
      title: 'T',
      projection: { type: 'equirectangular', croppedTopPixels: 500, horizontalFov: 360 },
    })
    expect(shareRequest(photo({ ...gpano(1) }), asset(), 'T').projection).toBeUndefined()
  })

  it.each([
    [asset({ fileSizeBytes: 524_288_000 }), 'Share this prepared 360° photo'],
    [asset({ fileSizeBytes: 524_288_001 }), 'Dovod Ezera supports photos up to 500 MiB.'],
    [asset({ contentType: 'image/webp' }), 'Dovod Ezera supports 360° JPEG and PNG photos only.'],
    [asset({ sha256: 'A'.repeat(64) }), 'The prepared photo checksum is unavailable. Prepare it again.'],
  ])('a prepared file: %#', (prepared, reason) => {
    expect(preparedShareability(prepared).reason).toBe(reason)
  })
})

describe('cloud storage', () => {
  const MB = 1_000_000
  const profile = { usedStorageBytes: 0, storageLimitBytes: 300 * MB } as CloudProfile
  const transfer = (id: string, status: TransferRecord['status'], bytesTotal: number) =>
    ({ id, status, bytesTotal, bytesSent: 0 }) as TransferRecord

  it('reserves the active uploads and leaves out the one being retried', () => {
    const queued = [
      transfer('a', 'queued', 100 * MB),
      transfer('b', 'uploading', 100 * MB),
      transfer('c', 'failed', 900 * MB),
    ]
    expect(storageCheck(profile, queued, 150 * MB)).toMatchObject({
      blocked: true,
      reason: 'insufficient-storage',
      localReservedBytes: 200 * MB,
      availableBytes: 100 * MB,
    })
    expect(storageCheck(profile, queued, 150 * MB, 'b')).toMatchObject({ blocked: false, localReservedBytes: 100 * MB })
    expect(storageCheck({ ...profile, usedStorageBytes: 400 * MB }, [], 1).reason).toBe('limit-reached')
    expect(storageCheck(undefined, queued, 10 ** 12).blocked).toBe(false)
  })

  it('lets a failed transfer expire after 72 hours', () => {
    const created = Date.parse('2026-12-01T00:00:00Z')
    const t = { createdAt: '2026-12-01T00:00:00Z' }
    expect(isExpired(t, created + 72 * 3600_000 - 1)).toBe(false)
    expect(isExpired(t, created + 72 * 3600_000)).toBe(true)
    expect(isExpired({ createdAt: 'soon' }, created)).toBe(true)
  })
})
