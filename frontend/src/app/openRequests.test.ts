import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../model/types'
import { createOpenRequests, type CurrentRoute, type OpenDependencies } from './openRequests'
import { partial } from '../backend/testing/records'

const photo = (id: string, extra: Partial<PhotoRecord> = {}): PhotoRecord =>
  partial<PhotoRecord>({
    id,
    rootId: 'others',
    fileName: `${id}.jpg`,
    kind: 'sphere360',
    ...extra,
  })

function world(
  overrides: Partial<OpenDependencies> = {},
  route: CurrentRoute = { name: 'library', params: {}, query: {}, fullPath: '/library?q=x' },
) {
  const log: string[] = []
  const deps: OpenDependencies = {
    route: () => route,
    showPhoto: async (photoId, from) => {
      log.push(`show ${photoId} from ${from}`)
      return true
    },
    openSinglePhoto: async (path) => {
      log.push(`open ${path}`)
      return photo('p1')
    },
    releaseTransientPhoto: async (photoId) => log.push(`release ${photoId}`),
    openVideo: async (path, from) => log.push(`video ${path} from ${from}`),
    takePendingOpenFiles: async () => [],
    toast: (message, tone) => log.push(`toast ${tone}: ${message}`),
    announce: (message) => log.push(`announce: ${message}`),
    ...overrides,
  }
  return { requests: createOpenRequests(deps), log }
}

describe('open requests', () => {
  it('opens one photo as a standalone photo returning to the current path', async () => {
    const { requests, log } = world()
    await requests.queue(['/p/a.jpg'])
    expect(log).toEqual(['open /p/a.jpg', 'show p1 from /library?q=x'])
  })

  it('returns a video to the from of the viewer it replaces', async () => {
    const { requests, log } = world(
      {},
      { name: 'photo', params: { photoId: 'p0' }, query: { from: '/library/r2' }, fullPath: '/photo/p0' },
    )
    await requests.queue(['/v/VID_a_00_1.insv', '/v/VID_a_10_1.insv'])
    expect(log).toEqual(['video /v/VID_a_00_1.insv from /library/r2'])
  })

  it('says so when the photo on screen is opened again, without navigating', async () => {
    const { requests, log } = world({}, { name: 'photo', params: { photoId: 'p1' }, query: {}, fullPath: '/photo/p1' })
    await requests.queue(['/p/p1.jpg'])
    expect(log).toEqual(['open /p/p1.jpg', 'toast neutral: p1.jpg is already open.'])
  })

  it.each([
    ['refused', async () => false],
    ['thrown', async () => Promise.reject(new Error('guard failed'))],
  ])('releases a transient photo whose navigation was %s', async (_name, showPhoto) => {
    const { requests, log } = world({ showPhoto, openSinglePhoto: async () => photo('t1', { isTransient: true }) })
    await requests.queue(['/p/t1.jpg'])
    expect(log).toEqual(['release t1', 'toast neutral: t1.jpg was not opened.'])
  })

  it('keeps a remembered photo when its navigation fails', async () => {
    const { requests, log } = world({ showPhoto: async () => false })
    await requests.queue(['/p/a.jpg'])
    expect(log).toEqual(['open /p/a.jpg', 'toast neutral: p1.jpg was not opened.'])
  })

  it.each([
    [
      'two photos',
      ['/a.jpg', '/b.jpg'],
      ['toast error: Open one photo at a time.', 'announce: Open one photo at a time.'],
    ],
    ['two videos', ['/a.mp4', '/b.mov'], ['toast error: Open one video at a time.']],
  ])('refuses %s', async (_name, paths, expected) => {
    const { requests, log } = world()
    await requests.queue(paths)
    expect(log).toEqual(expected)
  })

  it.each([
    [
      'photo with a message',
      { openSinglePhoto: () => Promise.reject(new Error('The selected photo is unavailable')) },
      ['/a.jpg'],
      'toast error: The selected photo is unavailable',
    ],
    [
      'photo without a message',
      { openSinglePhoto: () => Promise.reject(new Error('')) },
      ['/a.jpg'],
      'toast error: That photo could not be opened.',
    ],
    [
      'video without a message',
      { openVideo: () => Promise.reject(new Error('')) },
      ['/a.mp4'],
      'toast error: That video could not be opened.',
    ],
  ])('shows a failed %s as an error toast', async (_name, overrides, paths, expected) => {
    const { requests, log } = world(overrides as Partial<OpenDependencies>)
    await requests.queue(paths)
    expect(log.at(-1)).toBe(expected)
  })

  it('runs requests one after another, each on its own copy of the list', async () => {
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const { requests, log } = world({
      openSinglePhoto: async (path) => {
        log.push(`open ${path}`)
        if (path === '/first.jpg') await gate
        return photo(path.slice(1, -4))
      },
    })
    const paths = ['/first.jpg']
    const first = requests.queue(paths)
    paths[0] = '/changed.jpg'
    const second = requests.queue(['/second.jpg'])
    await Promise.resolve()
    expect(log).toEqual(['open /first.jpg'])
    release()
    await Promise.all([first, second])
    expect(log).toEqual([
      'open /first.jpg',
      'show first from /library?q=x',
      'open /second.jpg',
      'show second from /library?q=x',
    ])
  })

  it('keeps going after a request that failed outright', async () => {
    const { requests, log } = world({
      toast: () => {
        throw new Error('toast broke')
      },
    })
    await expect(requests.queue(['/a.jpg', '/b.jpg'])).rejects.toThrow('toast broke')
    await requests.queue(['/c.jpg'])
    expect(log).toContain('open /c.jpg')
  })

  it('takes the pending files and shows a failure of the taking', async () => {
    const taken = world({ takePendingOpenFiles: async () => ['/p/a.jpg'] })
    await taken.requests.takePending()
    expect(taken.log).toEqual(['open /p/a.jpg', 'show p1 from /library?q=x'])

    const nothing = world({ takePendingOpenFiles: async () => [] })
    await nothing.requests.takePending()
    expect(nothing.log).toEqual([])

    const failed = world({
      takePendingOpenFiles: () => Promise.reject(new Error('poisoned lock: another task failed inside')),
    })
    await failed.requests.takePending()
    expect(failed.log).toEqual(['toast error: poisoned lock: another task failed inside'])

    const silent = world({ takePendingOpenFiles: () => Promise.reject(new Error('')) })
    await silent.requests.takePending()
    expect(silent.log).toEqual(['toast error: The requested photo could not be opened.'])
  })
})
