import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { shownItems } from '../components/export/shownItems'
import type { PhotoBatchExportItem, PhotoBatchExportJob } from './batchExport'

vi.mock('../backend', async () => (await import('../testing/fakeBackend')).fakeBackendModule())

const { fake } = await import('../testing/fakeBackend')
const { jobAnnouncement, useBatchExportStore } = await import('./batchExport')

const item = (n: number, status: PhotoBatchExportItem['status'] = 'queued'): PhotoBatchExportItem => ({
  photoId: `p${n}`,
  fileName: `photo-${n}.jpg`,
  status,
  progress: status === 'queued' ? 0 : 1,
})

const job = (extra: Partial<PhotoBatchExportJob> = {}): PhotoBatchExportJob => ({
  id: 'j1',
  status: 'running',
  destinationName: 'Exports',
  format: 'jpeg',
  total: 2,
  completed: 0,
  failed: 0,
  cancelled: 0,
  overallProgress: 0,
  items: [item(1, 'rendering'), item(2)],
  createdAt: '2026-12-15T10:00:00Z',
  updatedAt: '2026-12-15T10:00:01Z',
  ...extra,
})

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  fake.answers = { getPhotoBatchExport: () => null }
})

describe('applying jobs', () => {
  it('ignores an older payload of the same job and announces newer ones', async () => {
    const store = useBatchExportStore()
    await store.initialize()
    fake.emit(
      'photo:batch-export-progress',
      job({ updatedAt: '2026-12-15T10:00:05Z', completed: 1, overallProgress: 0.5 }),
    )
    expect(store.announcement).toBe('Exporting 2 of 2 photos, 50 percent.')
    fake.emit('photo:batch-export-progress', job({ updatedAt: '2026-12-15T10:00:03Z' }))
    expect(store.job?.completed).toBe(1)
    // Another job replaces it whatever its time.
    fake.emit('photo:batch-export-progress', job({ id: 'j2', updatedAt: '2026-12-15T09:00:00Z' }))
    expect(store.job?.id).toBe('j2')
    expect([...store.activePhotoIds]).toEqual(['p1', 'p2'])
  })

  it.each([
    [job({ status: 'completed', completed: 1 }), '1 photo exported.'],
    [job({ status: 'completed', completed: 3 }), '3 photos exported.'],
    [
      job({ status: 'completed-with-errors', completed: 2, failed: 1 }),
      'Batch export finished. 2 exported and 1 failed.',
    ],
    [job({ status: 'cancelled', completed: 1 }), 'Batch export cancelled. 1 photo was exported.'],
    [job({ status: 'cancelled', completed: 0 }), 'Batch export cancelled. 0 photos were exported.'],
    [job({ completed: 2, total: 2, overallProgress: 0.996 }), 'Exporting 2 of 2 photos, 100 percent.'],
  ])('announces %#', (given, text) => {
    expect(jobAnnouncement(given)).toBe(text)
  })

  it('reports a status that cannot be loaded', async () => {
    fake.answers = { getPhotoBatchExport: () => Promise.reject(new Error('')) }
    const store = useBatchExportStore()
    await store.initialize()
    expect(store.error).toBe('Batch export status could not be loaded.')
  })
})

describe('starting, cancelling and the launcher', () => {
  it('refuses an empty selection or a second job without asking the native side', async () => {
    fake.answers.getPhotoBatchExport = () => job()
    const store = useBatchExportStore()
    await store.initialize()
    expect(store.announcement).toBe('') // the loaded job is not announced
    expect(await store.start([])).toBe(false)
    expect(await store.start(['p9'])).toBe(false)
    expect(fake.callsOf('startPhotoBatchExport')).toEqual([])
  })

  it('starts, minimises to the launcher, and hides it once a finished job is dismissed', async () => {
    const store = useBatchExportStore()
    await store.initialize()
    fake.answers.startPhotoBatchExport = () => null
    expect(await store.start(['p1'])).toBe(false)
    expect(store.announcement).toBe('Batch export cancelled. No photos were exported.')

    fake.answers.startPhotoBatchExport = () => job({ status: 'queued', total: 1, items: [item(1)] })
    expect(await store.start(['p1'], 'png')).toBe(true)
    expect(fake.callsOf('startPhotoBatchExport').at(-1)).toEqual([{ photoIds: ['p1'], format: 'png' }])
    expect(store.announcement).toBe('Batch export started for 1 photo.')
    expect(store.isDialogOpen).toBe(true)
    expect(store.isLauncherVisible).toBe(false)
    store.dismiss() // an active job is only minimised
    expect(store.isLauncherVisible).toBe(true)

    fake.emit(
      'photo:batch-export-progress',
      job({
        status: 'completed',
        completed: 1,
        total: 1,
        items: [item(1, 'completed')],
        updatedAt: '2026-12-15T10:00:09Z',
      }),
    )
    expect(store.isLauncherVisible).toBe(true)
    store.openDialog()
    store.dismiss()
    expect(store.isLauncherVisible).toBe(false)
    expect(store.activePhotoIds.size).toBe(0)
  })

  it('shows start and cancel failures and passes them on', async () => {
    const store = useBatchExportStore()
    await store.initialize()
    fake.answers.startPhotoBatchExport = () => Promise.reject(new Error('A batch export is already running'))
    await expect(store.start(['p1'])).rejects.toThrow()
    expect(store.error).toBe('A batch export is already running')
    expect(store.announcement).toBe('A batch export is already running')

    fake.emit('photo:batch-export-progress', job())
    fake.answers.cancelPhotoBatchExport = (id) =>
      job({ id: id as string, status: 'cancelled', updatedAt: '2026-12-15T10:00:02Z' })
    await store.cancel()
    expect(store.job?.status).toBe('cancelled')
    await store.cancel() // nothing left to cancel
    expect(fake.callsOf('cancelPhotoBatchExport')).toEqual([['j1']])
  })
})

describe('rows of the dialog', () => {
  it('shows a large job as its active, failed and latest finished photos', () => {
    const items = [
      ...Array.from({ length: 100 }, (_, i) => item(i, 'completed')),
      ...Array.from({ length: 5 }, (_, i) => item(100 + i, 'failed')),
      ...Array.from({ length: 10 }, (_, i) => item(105 + i, i === 0 ? 'copying' : 'queued')),
      ...Array.from({ length: 5 }, (_, i) => item(115 + i, 'completed')),
    ]
    const { rows, hidden } = shownItems(items)
    expect(rows).toHaveLength(39)
    expect(hidden).toBe(81)
    expect(rows[0].photoId).toBe('p105')
    expect(rows[10].photoId).toBe('p100')
    expect(rows.at(-1)?.photoId).toBe('p119')
    expect(new Set(rows.map((r) => r.photoId)).size).toBe(39)
  })

  it('shows every photo of a job of 50', () => {
    const items = Array.from({ length: 50 }, (_, i) => item(i, 'completed'))
    expect(shownItems(items)).toEqual({ rows: items, hidden: 0 })
  })
})
