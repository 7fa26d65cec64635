import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { LibraryRoot, PhotoRecord } from '../model/types'
import { deferred, fake } from '../testing/fakeBackend'
import { partial } from '../backend/testing/records'

// The stores talk to the one page adapter; here it is a fake whose answers each test sets.
vi.mock('../backend', async () => (await import('../testing/fakeBackend')).fakeBackendModule())

vi.mock('../app/router', () => ({ router: { push: vi.fn(async () => undefined) } }))

const { useLibraryStore, FIRST_PAGE_SIZE } = await import('./library')

const root = (id: string, extra: Partial<LibraryRoot> = {}): LibraryRoot =>
  partial<LibraryRoot>({
    id,
    name: `Folder ${id}`,
    path: `/photos/${id}`,
    isVirtual: false,
    availability: 'available',
    photoCount: 3,
    ...extra,
  })

const photo = (id: string): PhotoRecord =>
  partial<PhotoRecord>({ id, rootId: 'r1', fileName: `${id}.jpg`, kind: 'sphere360' })

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  localStorage.clear()
})

describe('library store', () => {
  it('counts photos of every root that is not unavailable', async () => {
    fake.answers.listLibraryRoots = () => [
      root('a'),
      root('b', { availability: 'unavailable', photoCount: 7 }),
      root('c', { availability: 'scanning', photoCount: 2 }),
    ]
    const library = useLibraryStore()
    await library.loadRoots()
    expect(library.availablePhotoCount).toBe(5)
  })

  it('drops the answer of an older photo request', async () => {
    const slow = deferred<unknown>()
    const answers = [() => slow.promise, () => ({ items: [photo('new')], total: 1 })]
    fake.answers.listPhotos = () => answers.shift()!()
    const library = useLibraryStore()
    const older = library.loadPhotos({ sort: 'name-asc' })
    await library.loadPhotos({ sort: 'modified-desc' })
    slow.resolve({ items: [photo('old')], total: 1 })
    await older
    expect(library.photos.map((p) => p.id)).toEqual(['new'])
    expect(library.isLoadingPhotos).toBe(false)
    expect(library.announcement).toBe('1 photo shown.')
  })

  it('opens one photo at a time and keeps the native message of a failure', async () => {
    const pending = deferred<PhotoRecord>()
    fake.answers.openSinglePhoto = () => pending.promise
    const library = useLibraryStore()
    const first = library.openSinglePhoto('/a.jpg')
    await expect(library.openSinglePhoto('/b.jpg')).rejects.toThrow('A photo is already being opened.')
    pending.resolve(photo('a'))
    await expect(first).resolves.toMatchObject({ id: 'a' })
    expect(library.announcement).toBe('a.jpg was opened.')

    fake.answers.openSinglePhoto = () => Promise.reject(new Error('The selected photo is unavailable'))
    await expect(library.openSinglePhoto('/gone.jpg')).rejects.toThrow('The selected photo is unavailable')
    expect(library.error).toBe('The selected photo is unavailable')
    expect(library.isOpeningSinglePhoto).toBe(false)
  })

  it('removes a root once, reloads the list without it and announces it', async () => {
    fake.answers.listLibraryRoots = () => [root('a'), root('b')]
    const removal = deferred<null>()
    fake.answers.removeLibraryRoot = () => removal.promise
    const queries: unknown[] = []
    fake.answers.listPhotos = (query) => {
      queries.push(query)
      return { items: [], total: 0 }
    }
    const library = useLibraryStore()
    await library.loadRoots()
    library.query = { rootId: 'a', sort: 'name-asc' }
    const removing = library.removeRoot('a')
    await expect(library.removeRoot('b')).resolves.toBe(false)
    removal.resolve(null)
    await expect(removing).resolves.toBe(true)
    expect(library.roots.map((r) => r.id)).toEqual(['b'])
    expect(queries).toEqual([{ sort: 'name-asc', limit: FIRST_PAGE_SIZE, offset: 0 }])
    expect(library.announcement).toBe('Folder a was removed from Lumivora. Its files remain on your device.')
  })

  it('keeps what a scan had to say for its root until a complete scan of it', async () => {
    fake.answers.listLibraryRoots = () => []
    fake.answers.listPhotos = () => ({ items: [], total: 0 })
    const library = useLibraryStore()
    await library.initialize(false)
    const changed = fake.listeners.get('library:changed')!
    const short = 'Not every file could be read.'
    changed({ rootId: 'a', reason: 'scanPartial', message: short })
    changed({ rootId: 'b', reason: 'scanPartial', message: short })
    expect(library.scanNotices).toEqual({ a: short, b: short })
    expect(library.announcement).toBe(short)
    changed({ rootId: 'a', reason: 'scanPartial' })
    expect(library.scanNotices).toEqual({ a: short, b: short })
    changed({ rootId: 'a', reason: 'scanComplete' })
    library.dismissScanNotice('b')
    expect(library.scanNotices).toEqual({})
    library.dispose()
  })

  it('refreshes once for a burst of change events', async () => {
    vi.useFakeTimers()
    try {
      let loads = 0
      fake.answers.listLibraryRoots = () => {
        loads += 1
        return []
      }
      fake.answers.listPhotos = () => ({ items: [], total: 0 })
      const library = useLibraryStore()
      await library.initialize(false)
      expect(loads).toBe(1)
      for (let i = 0; i < 5; i += 1) fake.listeners.get('library:changed')?.({ rootId: 'a', reason: 'scan' })
      await vi.advanceTimersByTimeAsync(239)
      expect(loads).toBe(1)
      await vi.advanceTimersByTimeAsync(1)
      expect(loads).toBe(2)
    } finally {
      vi.useRealTimers()
    }
  })
})
