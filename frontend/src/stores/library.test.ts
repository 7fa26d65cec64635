import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { PhotoListQuery, PhotoRecord } from '../model/types'
import { partial } from '../backend/testing/records'

const fake = vi.hoisted(() => ({
  listPhotos: null as null | ((query: PhotoListQuery) => Promise<unknown>),
  addLibraryRoot: null as null | (() => Promise<unknown>),
  listeners: new Map<string, (payload: unknown) => void>(),
}))

vi.mock('../backend', () => ({
  backend: {
    listPhotos: (query: PhotoListQuery) => fake.listPhotos!(query),
    addLibraryRoot: () => fake.addLibraryRoot!(),
    listLibraryRoots: async () => [],
    subscribe: async (name: string, callback: (payload: unknown) => void) => {
      fake.listeners.set(name, callback)
      return () => fake.listeners.delete(name)
    },
  },
}))

const { useLibraryStore, FIRST_PAGE_SIZE, PAGE_SIZE } = await import('./library')

const photo = (id: string): PhotoRecord =>
  partial<PhotoRecord>({ id, rootId: 'r1', fileName: `${id}.jpg`, kind: 'sphere360' })

/** A catalog of `count` photos answering pages; `hold` makes the page at that offset wait. */
function catalog(count: number, prefix = 'p') {
  const all = Array.from({ length: count }, (_, i) => photo(`${prefix}${i}`))
  const asked: PhotoListQuery[] = []
  let held: { offset: number; release: () => void; wait: Promise<void> } | null = null
  fake.listPhotos = async (query) => {
    asked.push(query)
    const offset = query.offset ?? 0
    if (held && held.offset === offset) await held.wait
    return { items: all.slice(offset, offset + (query.limit ?? count)), total: all.length }
  }
  return {
    asked,
    hold(offset: number) {
      let release!: () => void
      const wait = new Promise<void>((r) => (release = r))
      held = { offset, release, wait }
      return () => held?.release()
    },
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

beforeEach(() => setActivePinia(createPinia()))

describe('library store paging', () => {
  it('loads every page of a large library and reports its true total', async () => {
    const count = FIRST_PAGE_SIZE + PAGE_SIZE + 17
    const pages = catalog(count)
    const library = useLibraryStore()
    await library.loadPhotos({ sort: 'name-asc' })
    expect(library.photos).toHaveLength(count)
    expect(library.total).toBe(count)
    expect(pages.asked.map((q) => [q.offset, q.limit])).toEqual([
      [0, FIRST_PAGE_SIZE],
      [FIRST_PAGE_SIZE, PAGE_SIZE],
      [FIRST_PAGE_SIZE + PAGE_SIZE, PAGE_SIZE],
    ])
    expect(pages.asked.every((q) => q.sort === 'name-asc')).toBe(true)
    expect(library.announcement).toBe(`${count} photos shown.`)
  })

  it('shows the first page of a new query at once and keeps a reloaded list whole until it is complete', async () => {
    const pages = catalog(FIRST_PAGE_SIZE + 3)
    const library = useLibraryStore()
    const release = pages.hold(FIRST_PAGE_SIZE)
    const first = library.loadPhotos({ sort: 'captured-desc' })
    await vi.waitFor(() => expect(library.photos).toHaveLength(FIRST_PAGE_SIZE))
    expect(library.isLoadingPhotos).toBe(true)
    release()
    await first
    expect(library.photos).toHaveLength(FIRST_PAGE_SIZE + 3)

    // Same query again (a change event): the shown list stays until the last page is in.
    const again = catalog(FIRST_PAGE_SIZE + 5, 'q')
    const releaseAgain = again.hold(FIRST_PAGE_SIZE)
    const reload = library.refresh()
    await vi.waitFor(() => expect(again.asked).toHaveLength(2))
    await tick()
    expect(library.photos[0].id).toBe('p0')
    expect(library.photos).toHaveLength(FIRST_PAGE_SIZE + 3)
    releaseAgain()
    await reload
    expect(library.photos[0].id).toBe('q0')
    expect(library.photos).toHaveLength(FIRST_PAGE_SIZE + 5)
  })

  it('drops the later pages of a superseded query', async () => {
    const pages = catalog(FIRST_PAGE_SIZE * 2)
    const library = useLibraryStore()
    const release = pages.hold(FIRST_PAGE_SIZE)
    const old = library.loadPhotos({ kind: 'partial' })
    await vi.waitFor(() => expect(library.photos).toHaveLength(FIRST_PAGE_SIZE))
    catalog(2, 'n')
    await library.loadPhotos({ kind: 'standard' })
    release()
    await old
    expect(library.photos.map((p) => p.id)).toEqual(['n0', 'n1'])
    expect(library.isLoadingPhotos).toBe(false)
  })

  it('counts a record repeated across pages once', async () => {
    const first = Array.from({ length: FIRST_PAGE_SIZE }, (_, i) => photo(`p${i}`))
    fake.listPhotos = async (query) =>
      query.offset === 0
        ? { items: first, total: FIRST_PAGE_SIZE + 1 }
        : { items: [first[FIRST_PAGE_SIZE - 1], photo('last')], total: FIRST_PAGE_SIZE + 1 }
    const library = useLibraryStore()
    await library.loadPhotos({})
    expect(library.photos).toHaveLength(FIRST_PAGE_SIZE + 1)
    expect(library.photos.at(-1)?.id).toBe('last')
  })
})

describe('library store errors', () => {
  it('keeps a refused folder choice through a list that loads, and clears a failed load on the next', async () => {
    catalog(3)
    const library = useLibraryStore()
    fake.addLibraryRoot = async () => {
      throw new Error('This folder is already in your library.')
    }
    await library.addRoot()
    // A scan's refresh lands after the refusal: the refusal and its Dismiss stay.
    await library.loadPhotos({ sort: 'name-asc' })
    expect(library.error).toBe('This folder is already in your library.')
    expect(library.errorFromFolderChoice).toBe(true)
    library.dismissError()

    fake.listPhotos = async () => {
      throw new Error('The catalog is busy.')
    }
    await library.loadPhotos({ sort: 'name-asc' })
    expect(library.error).toBe('The catalog is busy.')
    catalog(3)
    await library.loadPhotos({ sort: 'name-asc' })
    expect(library.error).toBeNull()
  })
})

describe('library store scans', () => {
  const emit = (name: string, payload: unknown) => fake.listeners.get(name)!(payload)

  it('a new folder scans from its answer to the list loaded after the scan ended', async () => {
    vi.useFakeTimers()
    try {
      catalog(0)
      const library = useLibraryStore()
      await library.initialize(false)
      fake.addLibraryRoot = async () => ({ id: 'r1', name: 'Walks', availability: 'available', photoCount: 0 })
      await library.addRoot()
      expect(library.scans.r1).toEqual({ rootId: 'r1', discovered: null, scanned: 0 })
      emit('library:changed', { rootId: 'r1' })
      emit('library:scan-progress', { rootId: 'r1', discovered: 40, scanned: 16 })
      expect(library.scans.r1).toEqual({ rootId: 'r1', discovered: 40, scanned: 16 })
      emit('library:scan-progress', { rootId: 'r1', discovered: 40, scanned: 40 })
      emit('library:changed', { rootId: 'r1', reason: 'scanComplete' })
      // Until the list after the scan is in, the scan still stands for the empty view.
      expect(library.scans.r1?.scanned).toBe(40)
      catalog(2)
      await vi.advanceTimersByTimeAsync(300)
      expect(library.photos).toHaveLength(2)
      expect(library.scans).toEqual({})
    } finally {
      vi.useRealTimers()
    }
  })

  it('a scan that ended before the folder’s answer arrived is not taken as running', async () => {
    vi.useFakeTimers()
    try {
      catalog(0)
      const library = useLibraryStore()
      await library.initialize(false)
      fake.addLibraryRoot = async () => {
        emit('library:changed', { rootId: 'r2', reason: 'scanComplete' })
        return { id: 'r2', name: 'Empty', availability: 'available', photoCount: 0 }
      }
      await library.addRoot()
      expect(library.scans).toEqual({})
      await vi.advanceTimersByTimeAsync(300)
      expect(library.scans).toEqual({})
    } finally {
      vi.useRealTimers()
    }
  })
})
