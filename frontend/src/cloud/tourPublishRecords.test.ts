import { describe, expect, it } from 'vitest'
import { recordExpiry, recordKeeper, usableRecord } from './tourPublishRecords'

const HOUR = 3600_000
const good = {
  version: 1,
  tourId: 'old',
  idempotencyKey: 'k',
  request: { title: 'Hall', scenes: [] },
  scenes: [{ localId: 'a', row: 0, fileSize: 10 }],
  shareId: 's1',
  createdAt: 1,
  updatedAt: 2,
  expiresAt: 3,
  done: 0,
  bytesSent: 0,
  bytesTotal: 10,
}

describe('publish records', () => {
  it('without a publication expiry: a day after the save, at most three after the first', () => {
    expect(recordExpiry(undefined, 0, 60 * HOUR)).toBe(72 * HOUR)
    expect(recordExpiry(undefined, 0, 30 * HOUR)).toBe(54 * HOUR)
    expect(recordExpiry('2026-12-01T10:00:00Z', 0, 30 * HOUR)).toBe(Date.parse('2026-12-01T10:00:00Z'))
    expect(recordExpiry('soon', 0, 30 * HOUR)).toBe(54 * HOUR)
  })

  it.each([
    ['a whole record', good, true],
    ['another version', { ...good, version: 2 }, false],
    ['no share id', { ...good, shareId: '' }, false],
    ['a request without a title', { ...good, request: { scenes: [] } }, false],
    ['no scenes', { ...good, scenes: [] }, false],
    ['a scene on a fractional row', { ...good, scenes: [{ localId: 'a', row: 1.5, fileSize: 1 }] }, false],
    ['a scene without a size', { ...good, scenes: [{ localId: 'a', row: 1 }] }, false],
    ['a progress figure as text', { ...good, done: '0' }, false],
    ['not an object', 'publish', false],
  ])('%s is usable: %s', (_name, record, usable) => {
    const read = usableRecord({ tourId: 'tour-1', record, photos: true })
    expect(read !== null).toBe(usable)
    if (read) expect(read.tourId).toBe('tour-1')
  })

  it('the keeper fixes the first save time and orders the keys', async () => {
    const kept: unknown[] = []
    let clock = 1000
    const keeper = recordKeeper(
      { keepTourPublish: async (_id, r) => kept.push(r), forgetTourPublish: async () => undefined },
      't1',
      undefined,
      { url: 'http://lumivora-photo.localhost:41234/tour/t1/scene-0-thumb.jpg?v=ab&t=secret', yaw: 5 },
      () => clock,
    )
    const save = {
      idempotencyKey: 'k',
      request: { title: 'T', scenes: [] },
      scenes: good.scenes,
      shareId: 's1',
      done: 0,
      bytesSent: 0,
      bytesTotal: 10,
    }
    await keeper.keep(save)
    clock = 5000
    await keeper.keep({ ...save, done: 1, bytesSent: 10 })
    const second = kept[1] as Record<string, unknown>
    expect(Object.keys(second)).toEqual([
      'version',
      'tourId',
      'idempotencyKey',
      'request',
      'scenes',
      'shareId',
      'createdAt',
      'updatedAt',
      'expiresAt',
      'done',
      'bytesSent',
      'bytesTotal',
      'preview',
    ])
    expect([second.createdAt, second.updatedAt, second.expiresAt]).toEqual([1000, 5000, 5000 + 24 * HOUR])
    // Kept without this launch's port and token, so the next launch can serve it.
    expect(second.preview).toEqual({ url: 'http://lumivora-photo.localhost/tour/t1/scene-0-thumb.jpg?v=ab', yaw: 5 })
  })
})
