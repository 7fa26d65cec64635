import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { LumivoraApiError, StorageQuotaError } from '../cloud/errors'
import type { TransferRecord } from '../cloud/share'
import { partial } from '../backend/testing/records'

vi.mock('../backend', async () => (await import('../testing/fakeBackend')).fakeBackendModule())

const { fake } = await import('../testing/fakeBackend')
const { useTransfersStore } = await import('./transfers')
const { useStorageQuotaStore } = await import('./storageQuota')

const record = (extra: Partial<TransferRecord> = {}): TransferRecord =>
  partial<TransferRecord>({
    id: 't1',
    photoId: 'p1',
    fileName: 'dunes.jpg',
    title: 'Dunes',
    status: 'uploading',
    progress: 0.5,
    bytesSent: 50,
    bytesTotal: 100,
    createdAt: '2026-12-15T10:00:00.000Z',
    updatedAt: '2026-12-15T10:00:05.000Z',
    ...extra,
  })

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  fake.answers = { listTransfers: () => [] }
})

describe('merging answers and events', () => {
  it.each([
    [
      'an older event after a newer answer',
      record({ status: 'processing', updatedAt: '2026-12-15T10:00:06.000Z' }),
      record({ status: 'completed', updatedAt: '2026-12-15T10:00:05.000Z' }),
      'processing',
    ],
    [
      'a terminal record at the same time',
      record({ status: 'processing' }),
      record({ status: 'completed' }),
      'completed',
    ],
    [
      'more progress at the same time',
      record({ progress: 0.6, bytesSent: 60 }),
      record({ progress: 0.7, bytesSent: 70 }),
      0.7,
    ],
    [
      'less progress at the same time',
      record({ progress: 0.7, bytesSent: 70 }),
      record({ progress: 0.6, bytesSent: 60 }),
      0.7,
    ],
  ])('%s', async (_name, first, second, expected) => {
    const transfers = useTransfersStore()
    await transfers.initialize()
    fake.emit('transfer:changed', first)
    fake.emit('transfer:changed', second)
    const kept = transfers.byId('t1')!
    expect(typeof expected === 'number' ? kept.progress : kept.status).toBe(expected)
    expect(transfers.transfers).toHaveLength(1)
    expect(transfers.announcement).toBe(`Dunes: ${second.status}.`)
  })

  it('counts active transfers and puts new ones first', async () => {
    fake.answers.listTransfers = () => [
      record({ id: 'new', status: 'queued' }),
      record({ id: 'old', status: 'failed' }),
    ]
    const transfers = useTransfersStore()
    await transfers.initialize()
    expect(transfers.transfers.map((t) => t.id)).toEqual(['new', 'old'])
    fake.emit('transfer:changed', record({ id: 'newest', status: 'processing' }))
    expect(transfers.transfers.map((t) => t.id)).toEqual(['newest', 'new', 'old'])
    expect(transfers.activeCount).toBe(2)
  })
})

describe('refusals', () => {
  it('opens the storage dialog for a storage refusal, and shows other failures', async () => {
    const transfers = useTransfersStore()
    const quota = useStorageQuotaStore()
    const check = {
      blocked: true,
      reason: 'limit-reached' as const,
      usedBytes: 5,
      limitBytes: 5,
      localReservedBytes: 0,
      availableBytes: 0,
      requiredBytes: 9,
    }
    fake.answers.startPhotoShare = () => Promise.reject(new StorageQuotaError(check))
    await expect(transfers.start({ photoId: 'p1', title: 'T' })).rejects.toThrow('Your Lumivora storage is full.')
    expect(transfers.error).toBeNull()
    expect(quota.isOpen).toBe(true)
    expect(quota.details).toEqual(check)
    expect(transfers.announcement).toBe('Upload blocked because your Lumivora storage limit was reached.')

    // A storage refusal the service made itself is explained with the server reservation.
    quota.close()
    fake.answers.getPhoto = () => ({ id: 'p1', sizeBytes: 4096 })
    fake.answers.startPhotoShare = () => Promise.reject(new LumivoraApiError('Full.', 413, 'storage_limit_exceeded'))
    await expect(transfers.start({ photoId: 'p1', title: 'T' })).rejects.toThrow('Full.')
    expect(quota.details).toMatchObject({ reason: 'server-reservation', requiredBytes: 4096, blocked: true })

    fake.answers.retryTransfer = () => Promise.reject(new Error(''))
    await expect(transfers.retry('t9')).rejects.toThrow()
    expect(transfers.error).toBe('The transfer could not be retried.')
  })
})
