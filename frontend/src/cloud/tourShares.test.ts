// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { answer, startTestServer } from '../testing/testServer'
import { readRetryAfter, TourShareApiError, TourShareClient, tourShareRecord } from './tourShares'

let close: (() => Promise<void>) | null = null
afterEach(async () => {
  await close?.()
  close = null
})

async function clientAnswering(handler: Parameters<typeof startTestServer>[0]) {
  const server = await startTestServer(handler)
  close = server.close
  const client = new TourShareClient({
    baseUrl: 'https://api.example.test/api/v1',
    getAccessToken: async () => 't1',
    fetch: server.fetch,
    now: () => Date.parse('2026-12-01T10:00:00Z'),
  })
  return { client, server }
}

describe('tour-share errors', () => {
  it.each([
    [
      '503 street view unavailable stays reachable',
      503,
      { code: 'street_view_unavailable', message: 'Later.' },
      {},
      false,
      undefined,
    ],
    ['502 with any other code is unreachable', 502, { code: 'bad_gateway' }, {}, true, undefined],
    ['429 reads Retry-After', 429, { code: 'rate_limited' }, { 'retry-after': '120' }, false, 120],
    ['500 ignores Retry-After', 500, '<html>', { 'retry-after': '120' }, false, undefined],
  ])('%s', async (_name, status, body, headers, unreachable, retryAfter) => {
    const { client } = await clientAnswering((_seen, response) => answer(response, status, body, headers))
    const error = (await client.get('s1').catch((e: unknown) => e)) as TourShareApiError
    expect(error).toBeInstanceOf(TourShareApiError)
    expect([error.status, error.unreachable, error.retryAfter]).toEqual([status, unreachable, retryAfter])
  })

  it('carries the storage figures, details and message of the body', async () => {
    const body = {
      message: 'Full.',
      code: 'storage_limit_exceeded',
      storage: { limitBytes: 10, usedBytes: '9', availableBytes: 'x' },
    }
    const { client } = await clientAnswering((_seen, response) => answer(response, 413, body, { 'x-request-id': 'r4' }))
    const error = (await client.create({}, 'k').catch((e: unknown) => e)) as TourShareApiError
    expect([error.message, error.code, error.requestId]).toEqual(['Full.', 'storage_limit_exceeded', 'r4'])
    expect(error.storage).toEqual({ limitBytes: 10, usedBytes: 9, availableBytes: 0, requiredBytes: 0 })
    expect(error.details).toEqual(body)
  })

  it('a refused connection is unreachable', async () => {
    const client = new TourShareClient({ baseUrl: 'http://127.0.0.1:1/api/v1', getAccessToken: async () => 't1' })
    const error = (await client.complete('s1').catch((e: unknown) => e)) as TourShareApiError
    expect([error.message, error.status, error.code, error.unreachable]).toEqual([
      'Lumivora can’t be reached.',
      0,
      'unreachable',
      true,
    ])
  })

  it('refuses to send without a token', async () => {
    const client = new TourShareClient({ baseUrl: 'http://127.0.0.1:1/api/v1', getAccessToken: async () => null })
    const error = (await client.cancel('s1').catch((e: unknown) => e)) as TourShareApiError
    expect([error.status, error.code]).toEqual([401, 'unauthenticated'])
  })
})

describe('tour-share requests', () => {
  it('sends the idempotency key, encodes ids and posts the thumbnail as a file', async () => {
    const { client, server } = await clientAnswering((seen, response) =>
      seen.method === 'DELETE' ? answer(response, 204) : answer(response, 200, { data: { shareId: 's/1' } }),
    )
    await client.create({ title: 'Hall' }, 'key-1')
    await client.attachThumbnail('s/1', 'scene 4', new Blob([new Uint8Array([0xff, 0xd8])], { type: 'image/jpeg' }))
    await expect(client.cancel('s/1')).resolves.toBeUndefined()
    const [create, thumb, cancel] = server.seen
    expect([create.method, create.path, create.headers['idempotency-key'], create.body]).toEqual([
      'POST',
      '/api/v1/desktop/tour-shares',
      'key-1',
      '{"title":"Hall"}',
    ])
    expect(thumb.path).toBe('/api/v1/desktop/tour-shares/s%2F1/scenes/scene%204/thumbnail')
    expect(thumb.headers['content-type']).toMatch(/^multipart\/form-data/)
    expect(thumb.body).toContain('name="thumbnail"; filename="thumbnail.jpg"')
    expect([cancel.method, cancel.headers.authorization]).toEqual(['DELETE', 'Bearer t1'])
  })
})

describe('tour-share answers', () => {
  it('reads a share object with other field names', () => {
    const record = tourShareRecord({ share: { id: 's1', scenes: [{ local_id: 'a', status: 'completed' }] } })
    expect(record).toEqual({
      shareId: 's1',
      status: 'pending',
      scenes: [{ localId: 'a', uploaded: true, hasThumbnail: false }],
    })
  })

  it('takes upload addresses from the scene or from uploads, keeping text headers only', () => {
    const record = tourShareRecord({
      shareId: 's2',
      projectUuid: 'p9',
      shareUrl: 'https://x.test/t',
      scenes: [
        {
          localId: 'a',
          uploadUrl: 'https://store/a',
          requiredHeaders: { h: 'v' },
          uploadExpiresAt: '2026-12-01T10:10:00Z',
          thumbnailUrl: 't',
        },
        { localId: 'b' },
      ],
      uploads: { b: { upload: { url: 'https://store/b', headers: { keep: 'yes', drop: 5 } } } },
    })
    expect(record.projectId).toBe('p9')
    expect(record.url).toBe('https://x.test/t')
    expect(record.scenes[0]).toMatchObject({
      hasThumbnail: true,
      upload: { url: 'https://store/a', headers: { h: 'v' }, expiresAt: '2026-12-01T10:10:00Z' },
    })
    expect(record.scenes[1].upload).toEqual({ url: 'https://store/b', headers: { keep: 'yes' } })
  })

  it.each([
    ['120', 120],
    ['Tue, 01 Dec 2026 10:01:30 GMT', 90],
    ['Tue, 01 Dec 2026 09:00:00 GMT', 0],
    ['soon', undefined],
    ['  ', undefined],
  ])('Retry-After %j gives %j s', (header, seconds) => {
    expect(readRetryAfter(header, Date.parse('2026-12-01T10:00:00Z'))).toBe(seconds)
  })

  it('rounds a date a fraction of a second ahead up', () => {
    expect(readRetryAfter('Tue, 01 Dec 2026 10:01:31 GMT', Date.parse('2026-12-01T10:00:00.800Z'))).toBe(91)
  })
})
