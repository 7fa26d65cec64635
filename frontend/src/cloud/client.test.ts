// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { CloudClient } from './client'
import { LumivoraApiError } from './errors'
import { answer, startTestServer } from '../testing/testServer'

let close: (() => Promise<void>) | null = null
afterEach(async () => {
  await close?.()
  close = null
})

async function clientAnswering(handler: Parameters<typeof startTestServer>[0], token: string | null = 't1') {
  const server = await startTestServer(handler)
  close = server.close
  const client = new CloudClient({
    baseUrl: 'https://api.example.test/api/v1/',
    getAccessToken: async () => token,
    fetch: server.fetch,
  })
  return { client, server }
}

describe('cloud client errors', () => {
  it.each([
    [
      'a JSON message, code and request id',
      422,
      { message: 'Title is too long.', code: 'invalid' },
      { 'x-request-id': 'r9' },
      'Title is too long.',
      'invalid',
      'r9',
    ],
    [
      'an HTML page with a request id',
      500,
      '<html>oops</html>',
      { 'x-request-id': 'r1' },
      'Lumivora request failed (500) · r1',
      undefined,
      'r1',
    ],
    ['an HTML page without one', 500, '<html>oops</html>', {}, 'Lumivora request failed (500)', undefined, undefined],
  ])('%s', async (_name, status, body, headers, message, code, requestId) => {
    const { client } = await clientAnswering((_seen, response) => answer(response, status, body, headers))
    const error = (await client.createProjectViewSession('p1').catch((e: unknown) => e)) as LumivoraApiError
    expect(error).toBeInstanceOf(LumivoraApiError)
    expect([error.message, error.status, error.code, error.requestId]).toEqual([message, status, code, requestId])
  })

  it('asks for a new sign-in without a token, before any request', async () => {
    const { client, server } = await clientAnswering((_seen, response) => answer(response, 200, {}), null)
    await expect(client.listProjects('mine')).rejects.toThrow('Your Lumivora session has expired. Sign in again.')
    expect(server.seen).toHaveLength(0)
  })
})

describe('project lists', () => {
  it('sends the query in order, trims the search and reads the pages', async () => {
    const pages = [
      {
        data: [
          {
            id: 'a',
            name: 'A',
            role: 'edit',
            publicationState: 'draft',
            scenes: [{ url: ' ' }, { thumbnailUrl: 'https://cdn/x.jpg' }],
          },
        ],
        pagination: { current_page: 1, last_page: 2 },
      },
      {
        data: [{ id: 'b', name: 'B', listing: true, scenesCount: 4, thumbnail: ' https://cdn/b.jpg ' }],
        pagination: { current_page: 2, last_page: 2 },
      },
      { data: [{ id: 'c', name: 'C', shareUrl: null }] },
    ]
    const { client, server } = await clientAnswering((_seen, response) => answer(response, 200, pages.shift()))
    const first = await client.listProjects('mine', undefined, '  harbour  ')
    const second = await client.listProjects('shared', '2', '   ')
    const third = await client.listProjects('mine')
    expect(server.seen.map((s) => s.path)).toEqual([
      '/api/v1/projects?scope=owned&page=1&per_page=50&sort=updated_at&order=desc&search=harbour',
      '/api/v1/projects?scope=shared&page=2&per_page=50&sort=updated_at&order=desc',
      '/api/v1/projects?scope=owned&page=1&per_page=50&sort=updated_at&order=desc',
    ])
    expect(first.nextCursor).toBe('2')
    expect(first.items[0]).toMatchObject({
      role: 'editor',
      publication: 'draft',
      sceneCount: 2,
      thumbnailUrl: 'https://cdn/x.jpg',
    })
    expect(second.nextCursor).toBeUndefined()
    expect(second.items[0]).toMatchObject({
      role: 'owner',
      publication: 'public',
      sceneCount: 4,
      thumbnailUrl: 'https://cdn/b.jpg',
      scope: 'shared',
    })
    expect(third.nextCursor).toBeUndefined()
    expect(third.items[0]).toMatchObject({
      publication: 'unlisted',
      sceneCount: 0,
      thumbnailUrl: '/mock/north-coast.svg',
    })
    expect(third.items[0].shareUrl).toBeUndefined()
  })

  it('sends the bearer token and the idempotency key of a share', async () => {
    const { client, server } = await clientAnswering((_seen, response) =>
      answer(response, 200, { data: { shareId: 's1' } }),
    )
    expect(await client.createPhotoShare({ title: 'T' }, 'key-1')).toEqual({ shareId: 's1' })
    const [seen] = server.seen
    expect(seen.headers.authorization).toBe('Bearer t1')
    expect(seen.headers['idempotency-key']).toBe('key-1')
    expect(seen.headers['content-type']).toBe('application/json')
    expect(JSON.parse(seen.body)).toEqual({ title: 'T' })
  })
})
